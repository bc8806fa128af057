#pragma once
// How a picture or a video frame of any shape becomes the panel's square 360 x 360 image.

#include <QString>

#include <opencv2/core/mat.hpp>

namespace Media {

enum class PanelFit
{
    Stretch, // to the whole panel, the aspect ratio not kept (the described behaviour)
    Fit,     // whole picture, aspect kept, black bars on the short sides
    Fill,    // the whole panel, aspect kept, the centre cut out of the long side
};

// The names shown in the window and kept in ./config.ini, in enum order.
inline constexpr const char *kPanelFitNames[] = {"Stretch", "Fit", "Fill"};
// Unknown names give Stretch.
PanelFit panelFitFromName(const QString &name);
QString panelFitName(PanelFit fit);

// `gray` (CV_8UC1, any size) into `panel` (360 x 360 CV_8UC1, written in place when it already is
// one), bilinear as the frame builder scales. Stretch gives exactly the frame builder's own
// scaling. False for an empty picture.
bool toPanel(const cv::Mat &gray, PanelFit fit, cv::Mat &panel);

} // namespace Media
