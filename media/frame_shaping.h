#pragma once
// The one way every frame takes to its packet, whatever it shows (a pattern, a picture, a video
// frame): the fit of a picture of another shape to the square panel, the reduction to gray (done
// by the sources and the picture loader), then the panel step on the panel's own 360 x 360 image
// (a gray look-up table, say), then the frame packet.

#include "panel_fit.h"

#include <QByteArray>

#include <opencv2/core/mat.hpp>

#include <memory>

namespace Patterns {
struct Pattern;
}

namespace Media {

// A last change of the panel's gray image before it goes out: in place, 360 x 360 CV_8UC1. Called
// from the playback's producer thread as well as the GUI thread, so it keeps no state of its own.
class PanelStep
{
  public:
    virtual ~PanelStep() = default;
    virtual void apply(cv::Mat &panel) const = 0;
};

struct FrameShaping
{
    PanelFit fit = PanelFit::Stretch;
    std::shared_ptr<const PanelStep> step; // none: the panel image goes out as it is

    // The panel step alone, on an image already at the panel's size.
    void finish(cv::Mat &panel) const
    {
        if (step)
            step->apply(panel);
    }
};

// A picture (8-bit gray, any size) as the panel's image: the fit, then the step. False for an
// empty picture.
bool shapePicture(const cv::Mat &gray, const FrameShaping &shaping, cv::Mat &panel);
// The still frame (command 04) of a picture.
QByteArray pictureFrame(const cv::Mat &gray, const FrameShaping &shaping);
// The still frame of a test pattern. The bare `white` and `checker` are the buttons' own frames,
// byte for byte, step or not; a `raw:` pattern skips the step.
QByteArray patternFrame(const Patterns::Pattern &pattern, const FrameShaping &shaping);

// The frame checksum of a frame packet (command 00 or 04): CRC-32 of its gray levels, the value
// the emulator prints as crc32= for it. 0 for a packet that is not a frame.
quint32 frameChecksum(const QByteArray &framePacket);

} // namespace Media
