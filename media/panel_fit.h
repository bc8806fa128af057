#pragma once
// How a picture or a video frame of any shape becomes the panel's square 360 x 360 image.

#include <QString>

#include <opencv2/core/mat.hpp>

namespace Media {

enum class PanelFit
{
    Stretch,  // to the whole panel, the aspect ratio not kept (the described behaviour)
    Fit,      // whole picture, aspect kept, black bars on the short sides
    Fill,     // the whole panel, aspect kept, the centre cut out of the long side
    OneToOne, // unscaled and centred: cropped where larger than the panel, black where smaller
};

// The names shown in the window and kept in ./config.ini, in enum order.
inline constexpr const char *kPanelFitNames[] = {"Stretch", "Fit", "Fill", "1:1"};
// The words of the command line and of sequences, in enum order.
inline constexpr const char *kPanelFitWords[] = {"stretch", "fit", "fill", "none"};
// Unknown names give Stretch.
PanelFit panelFitFromName(const QString &name);
QString panelFitName(PanelFit fit);
// A word or a window name, in any case; false for anything else.
bool panelFitFromWord(const QString &word, PanelFit &fit);

// `gray` (CV_8UC1, any size) into `panel` (360 x 360 CV_8UC1, written in place when it already is
// one), bilinear as the frame builder scales. Stretch gives exactly the frame builder's own
// scaling. A picture that is already 360 x 360 is copied as it is, whatever the fit. False for an
// empty picture.
bool toPanel(const cv::Mat &gray, PanelFit fit, cv::Mat &panel);

} // namespace Media
