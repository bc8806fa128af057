#pragma once
// Reduction of any decoded picture to 8-bit single-channel gray: the one reduction behind video
// frames, still pictures and the frame packet builder.

#include <opencv2/core/mat.hpp>

namespace Media {

// Converts 1, 2 (first channel), 3 (BGR) or 4 (BGRA) channels of any depth into `gray` (CV_8UC1,
// same size), reusing its buffer when the size matches. Integer depths are scaled to their full
// range, floating point is taken as 0..1. False for an empty image or more than 4 channels.
bool toGray8(const cv::Mat &src, cv::Mat &gray);

} // namespace Media
