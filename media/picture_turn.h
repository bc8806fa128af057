#pragma once
// Turning a decoded picture upright by its stream's display matrix, as players do, for both frame
// sources.

#include <opencv2/core/mat.hpp>

namespace Media {

// `degrees` clockwise, as 0, 90, 180 or 270; an angle that is not within a degree of a quarter turn
// gives 0 (not applied).
int clockwiseTurn(double degrees);

// `picture` turned clockwise by `turn` (0, 90, 180 or 270) into `out`; `out` is `picture` itself
// (no copy) for 0.
void turnClockwise(const cv::Mat &picture, int turn, cv::Mat &out);

} // namespace Media
