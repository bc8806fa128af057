#include "picture_turn.h"

#include <opencv2/core.hpp>

#include <cmath>

namespace Media {

int clockwiseTurn(double degrees)
{
    if (!std::isfinite(degrees))
        return 0;
    const long quarters = std::lround(degrees / 90.0);
    if (std::abs(degrees - 90.0 * double(quarters)) > 1.0)
        return 0;
    return int(((quarters % 4) + 4) % 4) * 90;
}

void turnClockwise(const cv::Mat &picture, int turn, cv::Mat &out)
{
    if (turn != 0 && out.datastart == picture.datastart)
        out.release(); // `out` may still be the picture itself, from a turn of 0: never turn in place
    switch (turn) {
    case 90:
        cv::rotate(picture, out, cv::ROTATE_90_CLOCKWISE);
        break;
    case 180:
        cv::rotate(picture, out, cv::ROTATE_180);
        break;
    case 270:
        cv::rotate(picture, out, cv::ROTATE_90_COUNTERCLOCKWISE);
        break;
    default:
        out = picture;
        break;
    }
}

} // namespace Media
