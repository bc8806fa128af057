#pragma once
// Our own decoding path on libavformat/libavcodec: a few frame threads of the decoder, and from each
// decoded picture only the panel's 360 x 360 gray image. 8-bit 4:2:0 pictures (limited and full
// range) and 10-bit 4:2:0 ones take the fast sampler (gray only where the resize reads); every other
// format, and any file whose first frame does not agree between the two, takes the exact form of the
// reference path: swscale to BGR as OpenCV calls it, the turn by the display matrix, BGR to gray and
// the bilinear resize.

#include "frame_source.h"
#include "panel_sampler.h"

#include <opencv2/core/mat.hpp>

#include <chrono>
#include <vector>

struct AVCodec;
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
    // decoding and converting: one where it keeps kHeadroom times the set rate (or nearly:
    // kOneThreadBand), else twice the count that would, at most the cores this process may run on,
    // and all of them where other work already keeps busy the cores that count needs
    // (threadsFor). Each thread adds a frame of delay and its own pictures; the first extra one
    // also about a fifth more CPU per frame and a cold picture for the conversion.
    static constexpr int kChooseThreads = kChooseDecoderThreads;
    static constexpr int kProbeFrames = 8;
    // A file whose frames take long is timed on fewer: at least this many, until this much CPU.
    static constexpr int kMinProbeFrames = 2;
    static constexpr std::chrono::milliseconds kProbeBudget{40};
    // Left out of the time first: the key frame, the self-check, and the pictures that first
    // touch the decoder's fresh buffers (at 1080p 30 and 10 ms each where the rest take 7).
    static constexpr int kProbeWarmupFrames = 3;
    // How much slower than the rest a warm-up frame after the key frame may be (1.4 times at
    // 1080p): one slower still than this many times what would need every core needs them all.
    static constexpr double kColdFrameFactor = 2.0;
    static constexpr double kHeadroom = 2.0;
    // One thread up to this many times the work that keeps kHeadroom (its work in 60 % of the
    // period, where 50 % is the line).
    static constexpr double kOneThreadBand = 1.2;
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

    // Opens the file once: the frames decoded while the count is chosen are kept for next(), and
    // the decoder with the chosen count takes the packets already read instead of a second open.
    OpenOutcome open(const std::string &path) override;
    bool next(cv::Mat &panel) override;
    bool rewind() override;
    VideoFacts facts() const override { return m_facts; }
    bool peekFirst(cv::Mat &panel) override;

    // Decodes the next frame and converts nothing (the decoding floor of the benchmark); frames
    // kept by the open are dropped.
    bool decodeOnly();
    Conversion conversion() const { return m_conversion; }
    // The frame threads the decoder was opened with (0: its automatic count).
    int decoderThreads() const override { return m_threads == kChooseThreads ? m_chosenThreads : m_threads; }
    bool changeDecoderThreads(int threads) override;

    // The count for a file whose frames take `msPerFrame` on one thread, played at `fps`, beside
    // other work that keeps `busyElsewhere` cores busy.
    static int threadsFor(double msPerFrame, int fps, int busyElsewhere = 0);
    // The cores this process may run on.
    static int coreCount();
    // The most frame threads a file is given: those cores, two at least.
    static int mostThreads();

  private:
    bool openFile(const std::string &path);
    bool openCodec(int threads);
    AVCodecContext *newCodec(int threads) const;
    // The decoder with the wanted count, started on `key` (taken only on success) and given a
    // picture for each of its threads but one.
    bool startNextCodec(AVPacket *key);
    void dropNextCodec();
    void close();
    void closeCodec();
    // Chooses the count on one thread's decoding, keeping what it decodes.
    OpenOutcome chooseThreads();
    // Decodes the next frame and keeps its panel (and the first frame itself); false at the end.
    bool keepNext();
    void dropKept();
    // The packets read so far go to the decoder again from the first, and its first `skip`
    // frames (those already kept) are dropped.
    void replayFromStart(int skip);
    bool skipOne();
    // The kept panels were made with another fit: the first is made again from its frame, and
    // the rest are decoded again.
    void refit();
    bool decodeFrame();
    bool convert(const AVFrame *frame, cv::Mat &panel);
    // The size swscale is asked to convert: the coded size where the frame's buffer holds it.
    struct ConvertedSize
    {
        int width;
        int height;
    };
    ConvertedSize convertedSize(const AVFrame *frame) const;
    bool fastApplies(const AVFrame *frame) const;
    bool convertFast(const AVFrame *frame, cv::Mat &panel);
    bool convertExact(const AVFrame *frame, cv::Mat &panel);

    const int m_threads;
    const int m_fps;
    int m_chosenThreads = 0;
    const AVCodec *m_decoder = nullptr;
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
    VideoFacts m_facts;

    // What the open decoded: the first frame until its panel is given, the panels of every frame
    // decoded (made with m_keptFit), and the packets read, while a decoder may still take them.
    AVFrame *m_first = nullptr;
    std::vector<cv::Mat> m_kept;
    size_t m_keptGiven = 0;
    PanelFit m_keptFit = PanelFit::Stretch;
    std::vector<AVPacket *> m_read;
    bool m_recording = false;
    size_t m_replayAt = 0; // the next of m_read to send again; m_read.size(): none
    int m_skip = 0;        // decoded frames still to drop, already given from m_kept
    // A change of the count waits for a key frame: the decoder with the new count starts there
    // while the one with the old count gives what it holds (a switch is under way while
    // m_nextCodec is there).
    int m_wantedThreads = 0;
    AVCodecContext *m_nextCodec = nullptr;
    int m_nextThreads = 0;
    bool m_nextDraining = false; // the file ended while the new one was given its first pictures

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
