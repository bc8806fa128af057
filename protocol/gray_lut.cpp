#include "gray_lut.h"

#include <opencv2/core.hpp>

namespace Media {

GrayTable identityGrayTable()
{
    GrayTable t{};
    for (int g = 0; g < kGrayLevels; ++g)
        t[size_t(g)] = std::uint8_t(g);
    return t;
}

void applyGrayTable(const GrayTable &table, cv::Mat &gray)
{
    CV_Assert(gray.type() == CV_8UC1);
    // cv::LUT runs vectorised and in place; a 360 x 360 frame costs a few microseconds.
    const cv::Mat lut(1, kGrayLevels, CV_8UC1, const_cast<std::uint8_t *>(table.data()));
    cv::LUT(gray, lut, gray);
}

} // namespace Media
