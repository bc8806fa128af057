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

// What opening a file found out, in one open: the question is never asked again by opening the
// file a second time.
enum class OpenOutcome
{
    Opened,         // the first frame decoded; next() gives it first
    CannotOpen,     // missing, unreadable, or no video stream the decoder takes
    NoFrameDecodes, // opens, and not one frame decodes (a JPEG named as a video, a broken stream)
};

// What a video file says of itself, read by its open.
struct VideoFacts
{
    int width = 0; // as shown: after the turn of the stream's display matrix
    int height = 0;
    double fps = 0;     // its own frame rate; 0 where the file does not state one
    double seconds = 0; // its length; 0 where the file does not state one
    std::string codec;  // the codec's short name ("h264", "mpeg4")

    bool known() const { return width > 0 && height > 0; }
};

class FrameSource
{
  public:
    virtual ~FrameSource() = default;
    // Opens (or opens again) the file and decodes its first frame, which next() gives first.
    virtual OpenOutcome open(const std::string &path) = 0;
    // The next frame into `panel` (360 x 360 CV_8UC1, written in place); false at the end of the
    // file, on a read error, or when nothing could be decoded.
    virtual bool next(cv::Mat &panel) = 0;
    // Back to the first frame; false when the source cannot seek.
    virtual bool rewind() = 0;
    // What the open file says of itself; nothing known where the source cannot say.
    virtual VideoFacts facts() const { return {}; }
    // The first frame's panel image as next() will give it with the fit set now, without giving
    // it; false once next() has given it, or where the source cannot say.
    virtual bool peekFirst(cv::Mat &) { return false; }
    // The decoder's frame threads once open (0: the decoder's own automatic count).
    virtual int decoderThreads() const { return 0; }
    // Asks for another count of frame threads, taken at the next key frame (the decoder then
    // starts afresh there, with nothing lost); false where the count is not the source's to
    // choose (a given count, OpenCV's capture).
    virtual bool changeDecoderThreads(int) { return false; }
    // How each frame becomes the panel's image; Stretch unless set. Not while next() runs.
    void setFit(PanelFit fit) { m_fit = fit; }

  protected:
    PanelFit m_fit = PanelFit::Stretch;
};

// `fps`: the rate the frames are needed at (the native decoder chooses its threads for it);
// `threads`: the native decoder's frame threads, kChooseDecoderThreads or a count (0: automatic).
std::unique_ptr<FrameSource> makeFrameSource(Decoder decoder, int fps, int threads = kChooseDecoderThreads);

// The name a file is handed to the FFmpeg libraries by: "file:" and its absolute path, so that a
// name with a colon ("take:1.mp4", "pipe:0", "concat:a|b") is a file, never a protocol.
std::string ffmpegFileName(const std::string &path);

// Why a file that opens with no frame that decodes is refused, in the words of every front end.
inline constexpr char kNoFrameDecodes[] = "the video has no frame that decodes";

} // namespace Media
