#pragma once
// Where the playback thread's frames come from: one decoded frame at a time, already reduced to
// the panel's 360 x 360 gray image. Two sources: our own decoding on the FFmpeg libraries, and
// OpenCV's capture (kept for side-by-side measurements).

#include "panel_fit.h"

#include <opencv2/core/mat.hpp>

#include <memory>
#include <string>

namespace Media {

enum class Decoder
{
    Native, // libavformat/libavcodec with a few frame threads, gray only where the resize reads
    OpenCv, // cv::VideoCapture, BGR of the whole frame, then gray, then the resize
};

// The native decoder picks its frame threads for the file and the rate.
inline constexpr int kChooseDecoderThreads = -1;

class FrameSource
{
  public:
    virtual ~FrameSource() = default;
    // Opens (or opens again) the file; false when it cannot be decoded.
    virtual bool open(const std::string &path) = 0;
    // The next frame into `panel` (360 x 360 CV_8UC1, written in place); false at the end of the
    // file, on a read error, or when nothing could be decoded.
    virtual bool next(cv::Mat &panel) = 0;
    // Back to the first frame; false when the source cannot seek.
    virtual bool rewind() = 0;
    // The decoder's frame threads once open (0: the decoder's own automatic count).
    virtual int decoderThreads() const { return 0; }
    // How each frame becomes the panel's image; Stretch unless set. Not while next() runs.
    void setFit(PanelFit fit) { m_fit = fit; }

  protected:
    PanelFit m_fit = PanelFit::Stretch;
};

// `fps`: the rate the frames are needed at (the native decoder chooses its threads for it);
// `threads`: the native decoder's frame threads, kChooseDecoderThreads or a count (0: automatic).
std::unique_ptr<FrameSource> makeFrameSource(Decoder decoder, int fps, int threads = kChooseDecoderThreads);

// A file can open and still give no picture (a JPEG named as a video, a broken stream): it would
// "play" nothing. True when the first frame decodes as playback decodes it.
bool firstFrameDecodes(const std::string &path);
// Why such a file is refused, in the words of every front end.
inline constexpr char kNoFrameDecodes[] = "the video has no frame that decodes";

} // namespace Media
