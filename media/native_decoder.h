#pragma once
// Our own decoding path on libavformat/libavcodec: a few frame threads of the decoder, and from each
// decoded picture only the panel's 360 x 360 gray image. 8-bit 4:2:0 limited-range pictures take the
// fast sampler (gray only where the resize reads); every other format, and any file whose first
// frame does not agree between the two, takes the exact form of the reference path: swscale to BGR
// as OpenCV calls it, the turn by the display matrix, BGR to gray and the bilinear resize.

#include "frame_source.h"
#include "panel_sampler.h"

#include <opencv2/core/mat.hpp>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace Media {

class NativeDecoder : public FrameSource
{
  public:
    // Frame threads: chosen per file from what one thread takes for each of the first frames,
    // decoding and converting: one where it keeps kHeadroom times the set rate, else twice the count
    // that would, at most kMaxFrameThreads (4K H.264 at 60 beside twelve busy processes). Each
    // thread adds a frame of delay and its own pictures; the first extra one also about a fifth
    // more CPU per frame and a cold picture for the conversion.
    static constexpr int kChooseThreads = kChooseDecoderThreads;
    static constexpr int kMaxFrameThreads = 6;
    static constexpr int kProbeFrames = 8;
    // Left out of the time first: the key frame, the self-check, and the pictures that first
    // touch the decoder's fresh buffers (at 1080p 30 and 10 ms each where the rest take 7).
    static constexpr int kProbeWarmupFrames = 3;
    static constexpr double kHeadroom = 2.0;
    // Largest difference between the fast sampler and the exact path that the first frame may show.
    static constexpr int kGrayTolerance = 1;

    enum class Conversion
    {
        None,  // no frame converted yet
        Fast,  // the sampler on the decoded planes
        Exact, // BGR of the whole frame, then gray, then the resize
    };

    // `threads` kChooseThreads: chosen from the file for `fps`; 0: the decoder's own automatic
    // count (one per core); else that many.
    explicit NativeDecoder(int threads = kChooseThreads, int fps = 60);
    ~NativeDecoder() override;
    NativeDecoder(const NativeDecoder &) = delete;
    NativeDecoder &operator=(const NativeDecoder &) = delete;

    bool open(const std::string &path) override;
    bool next(cv::Mat &panel) override;
    bool rewind() override;

    // Decodes the next frame and converts nothing (the decoding floor of the benchmark).
    bool decodeOnly() { return decodeFrame(); }
    Conversion conversion() const { return m_conversion; }
    // The frame threads the decoder was opened with (0: its automatic count).
    int decoderThreads() const override { return m_threads == kChooseThreads ? m_chosenThreads : m_threads; }

  private:
    bool openWith(const std::string &path, int threads);
    void close();
    bool decodeFrame();
    bool fastApplies() const;
    bool convertFast(cv::Mat &panel);
    bool convertExact(cv::Mat &panel);

    const int m_threads;
    const int m_fps;
    int m_chosenThreads = 0;
    AVFormatContext *m_format = nullptr;
    AVCodecContext *m_codec = nullptr;
    AVPacket *m_packet = nullptr;
    AVFrame *m_frame = nullptr;
    AVFrame *m_bgr = nullptr;
    SwsContext *m_sws = nullptr;
    int m_stream = -1;
    long long m_startTime = 0;
    bool m_draining = false;
    // Clockwise turn by the stream's display matrix, as players apply it: 0, 90, 180 or 270.
    int m_turn = 0;

    // The self-check runs again whenever the picture's size or format changes.
    long long m_checkedShape = -1;
    bool m_fastAgreed = false;
    Conversion m_conversion = Conversion::None;
    PanelSampler m_sampler;
    cv::Mat m_turned;
    cv::Mat m_gray;
    cv::Mat m_check;
};

} // namespace Media
