#include "gray_image.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace Media {

namespace {

// Scale and offset that map a depth's full range onto 0..255.
void rangeOf(int depth, double &alpha, double &beta)
{
    alpha = 1.0;
    beta = 0.0;
    switch (depth) {
    case CV_8S:
        beta = 128.0;
        break;
    case CV_16U:
        alpha = 255.0 / 65535.0;
        break;
    case CV_16S:
        alpha = 255.0 / 65535.0;
        beta = 128.0;
        break;
    case CV_32S:
        alpha = 255.0 / 4294967295.0;
        beta = 128.0;
        break;
    default: // CV_16F, CV_32F, CV_64F: 0..1
        alpha = 255.0;
        break;
    }
}

} // namespace

bool toGray8(const cv::Mat &src, cv::Mat &gray)
{
    if (src.empty() || src.channels() > 4)
        return false;

    cv::Mat eightBit;
    const cv::Mat *in = &src;
    if (src.depth() != CV_8U) {
        double alpha = 1.0;
        double beta = 0.0;
        rangeOf(src.depth(), alpha, beta);
        src.convertTo(eightBit, CV_8U, alpha, beta);
        in = &eightBit;
    }

    switch (in->channels()) {
    case 1:
        in->copyTo(gray);
        break;
    case 2:
        cv::extractChannel(*in, gray, 0);
        break;
    case 3:
        cv::cvtColor(*in, gray, cv::COLOR_BGR2GRAY);
        break;
    default:
        cv::cvtColor(*in, gray, cv::COLOR_BGRA2GRAY);
        break;
    }
    return true;
}

} // namespace Media
