#include "native_decoder.h"

#include "batch_policy.h"
#include "gray_image.h"
#include "picture_turn.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace Media {

namespace {

// Decoder errors in a row (damaged packets) after which the file counts as ended.
constexpr int kMaxDecodeErrorsInARow = 64;
// What OpenCV asks of swscale: the same size, the default BT.601 matrix, bicubic flags.
constexpr int kSwsFlags = SWS_BICUBIC;
constexpr int kBgrAlign = 32;

// The clockwise turn that shows the picture upright, as players apply the stream's display matrix:
// the matrix's angle is counterclockwise, so a matrix of -90 (what phones write for a portrait
// video) turns the picture 90 degrees clockwise. Angles that are not a quarter turn are not applied.
int turnOf(const AVStream *stream)
{
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
    const AVPacketSideData *side = av_packet_side_data_get(
        stream->codecpar->coded_side_data, stream->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
    const uint8_t *matrix = side ? side->data : nullptr;
#else
    const uint8_t *matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
#endif
    if (!matrix)
        return 0;
    const double angle = av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
    if (std::isnan(angle))
        return 0;
    return clockwiseTurn(-angle);
}

// Rows of `plane` that the frame's buffer really holds, counted from its data pointer.
int rowsHeld(const AVFrame *frame, int plane)
{
    const AVBufferRef *buf = frame->buf[plane] ? frame->buf[plane] : frame->buf[0];
    if (!buf || frame->linesize[plane] <= 0)
        return 0;
    const std::ptrdiff_t offset = frame->data[plane] - buf->data;
    if (offset < 0 || offset > std::ptrdiff_t(buf->size))
        return 0;
    return int((std::ptrdiff_t(buf->size) - offset) / frame->linesize[plane]);
}

bool isShape(const AVFrame *f)
{
    return f->width > 0 && f->height > 0;
}

long long shapeKey(const AVFrame *f, int turn)
{
    return (static_cast<long long>(f->width) << 32) ^ (static_cast<long long>(f->height) << 12) ^
           (static_cast<long long>(f->format) << 2) ^ (turn / 90);
}

} // namespace

NativeDecoder::NativeDecoder(int threads, int fps) : m_threads(threads), m_fps(std::max(fps, 1)) {}

NativeDecoder::~NativeDecoder()
{
    close();
}

void NativeDecoder::close()
{
    sws_freeContext(m_sws);
    m_sws = nullptr;
    av_frame_free(&m_bgr);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_codec);
    avformat_close_input(&m_format);
    m_stream = -1;
    m_draining = false;
    m_checkedShape = -1;
    m_conversion = Conversion::None;
}

bool NativeDecoder::open(const std::string &path)
{
    if (m_threads != kChooseThreads)
        return openWith(path, std::max(m_threads, 0));
    if (m_chosenThreads > 0) // a reopen for loop play keeps the first choice
        return openWith(path, m_chosenThreads);

    // Frame threads cost CPU (each waits on the others' reference pictures, and the conversion
    // then reads a picture another core wrote), so the file gets as few as keep the set rate with
    // room to spare. What the producer does for each frame (decoding and converting) is timed on
    // one thread's CPU clock, which load beside it barely moves.
    if (!openWith(path, 1))
        return false;
    cv::Mat scratch(kPanelSide, kPanelSide, CV_8UC1);
    int warm = 0;
    while (warm < kProbeWarmupFrames && next(scratch))
        ++warm;
    if (warm < kProbeWarmupFrames) {
        m_chosenThreads = 1; // too short to time: one thread plays it
        return openWith(path, m_chosenThreads);
    }
    timespec start{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    int converted = 0;
    while (converted < kProbeFrames && next(scratch))
        ++converted;
    timespec end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    const double ms = (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
    const double perFrame = converted > 0 ? ms / converted : 0.0;
    const double needed = perFrame * m_fps * kHeadroom / 1000.0;
    // The first extra thread costs about a fifth more CPU per frame, further ones next to nothing
    // but memory; they keep the rate when other work takes its share of the cores. So a file that
    // needs more than one gets twice what it needs.
    m_chosenThreads = needed <= 1.0 ? 1 : std::clamp(2 * int(std::ceil(needed)), 2, kMaxFrameThreads);
    return openWith(path, m_chosenThreads);
}

bool NativeDecoder::openWith(const std::string &path, int threads)
{
    close();
    if (avformat_open_input(&m_format, path.c_str(), nullptr, nullptr) < 0)
        return false;
    const AVCodec *codec = nullptr;
    if (avformat_find_stream_info(m_format, nullptr) < 0 ||
        (m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)) < 0 || !codec) {
        close();
        return false;
    }
    AVStream *stream = m_format->streams[m_stream];
    m_codec = avcodec_alloc_context3(codec);
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    m_bgr = av_frame_alloc();
    if (!m_codec || !m_packet || !m_frame || !m_bgr ||
        avcodec_parameters_to_context(m_codec, stream->codecpar) < 0) {
        close();
        return false;
    }
    m_codec->pkt_timebase = stream->time_base;
    m_codec->thread_count = threads;
    m_codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    int opened = 0;
    {
        const BatchPolicyForNewThreads batch; // the frame threads are made here
        opened = avcodec_open2(m_codec, codec, nullptr);
    }
    if (opened < 0) {
        close();
        return false;
    }
    // Other streams are never decoded; dropping their packets in the demuxer saves the copies.
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        if (int(i) != m_stream)
            m_format->streams[i]->discard = AVDISCARD_ALL;
    }
    m_startTime = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    m_turn = turnOf(stream);
    return true;
}

bool NativeDecoder::rewind()
{
    if (!m_codec)
        return false;
    if (av_seek_frame(m_format, m_stream, m_startTime, AVSEEK_FLAG_BACKWARD) < 0 &&
        avformat_seek_file(m_format, m_stream, INT64_MIN, m_startTime, m_startTime, 0) < 0)
        return false;
    avcodec_flush_buffers(m_codec);
    m_draining = false;
    return true;
}

bool NativeDecoder::decodeFrame()
{
    if (!m_codec)
        return false;
    int errors = 0;
    for (;;) {
        const int got = avcodec_receive_frame(m_codec, m_frame);
        if (got == 0) {
            if (isShape(m_frame))
                return true;
            av_frame_unref(m_frame);
            continue;
        }
        if (got == AVERROR_EOF)
            return false;
        if (got != AVERROR(EAGAIN)) {
            // A damaged picture: skip it, but a stream of nothing else ends the file.
            if (++errors > kMaxDecodeErrorsInARow)
                return false;
            continue;
        }
        if (m_draining)
            return false;
        const int read = av_read_frame(m_format, m_packet);
        if (read < 0) {
            // The end of the file, or a read error, which counts as the end: take what the decoder
            // still holds.
            m_draining = true;
            avcodec_send_packet(m_codec, nullptr);
            continue;
        }
        if (m_packet->stream_index == m_stream && avcodec_send_packet(m_codec, m_packet) < 0 &&
            ++errors > kMaxDecodeErrorsInARow) {
            av_packet_unref(m_packet);
            return false;
        }
        av_packet_unref(m_packet);
    }
}

bool NativeDecoder::fastApplies() const
{
    // The sampler knows only the stretch to the whole panel.
    if (m_fit != PanelFit::Stretch || m_frame->format != AV_PIX_FMT_YUV420P)
        return false;
        // The sampler follows swscale's x86 SSSE3 converter, which swscale takes for an even height.
#if defined(__x86_64__) || defined(__i386__)
    if (!(av_get_cpu_flags() & AV_CPU_FLAG_SSSE3))
        return false;
#else
    return false;
#endif
    const int height = std::max(m_codec->coded_height, m_frame->height);
    return height % 2 == 0;
}

bool NativeDecoder::convertFast(cv::Mat &panel)
{
    if (!m_sampler.configuredFor(m_frame->width, m_frame->height, m_turn))
        m_sampler.configure(m_frame->width, m_frame->height, m_turn);
    Yuv420Planes planes;
    planes.y = m_frame->data[0];
    planes.u = m_frame->data[1];
    planes.v = m_frame->data[2];
    planes.yStride = m_frame->linesize[0];
    planes.uStride = m_frame->linesize[1];
    planes.vStride = m_frame->linesize[2];
    m_sampler.fromYuv420(planes, panel);
    return true;
}

bool NativeDecoder::convertExact(cv::Mat &panel)
{
    const int width = m_frame->width;
    const int height = m_frame->height;
    // OpenCV converts the coded size (the decoder's whole buffer); where the frame's buffer is
    // smaller than that, the visible size is converted, which gives the same visible pixels.
    int bufferWidth = std::max(m_codec->coded_width, width);
    int bufferHeight = std::max(m_codec->coded_height, height);
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(m_frame->format));
    if (!desc)
        return false;
    bool fits = rowsHeld(m_frame, 0) >= bufferHeight;
    for (int plane = 1; plane < 4 && fits && m_frame->data[plane]; ++plane) {
        const int chromaRows =
            (plane == 3) ? bufferHeight : AV_CEIL_RSHIFT(bufferHeight, desc->log2_chroma_h);
        fits = rowsHeld(m_frame, plane) >= chromaRows;
    }
    if (!fits ||
        m_frame->linesize[0] < av_image_get_linesize(AVPixelFormat(m_frame->format), bufferWidth, 0)) {
        bufferWidth = width;
        bufferHeight = height;
    }

    m_sws =
        sws_getCachedContext(m_sws, bufferWidth, bufferHeight, AVPixelFormat(m_frame->format), bufferWidth,
                             bufferHeight, AV_PIX_FMT_BGR24, kSwsFlags, nullptr, nullptr, nullptr);
    if (!m_sws)
        return false;
    if (m_bgr->width != bufferWidth || m_bgr->height != bufferHeight || !m_bgr->data[0]) {
        av_frame_unref(m_bgr);
        m_bgr->format = AV_PIX_FMT_BGR24;
        m_bgr->width = bufferWidth;
        m_bgr->height = bufferHeight;
        if (av_frame_get_buffer(m_bgr, kBgrAlign) < 0)
            return false;
    }
    sws_scale(m_sws, m_frame->data, m_frame->linesize, 0, bufferHeight, m_bgr->data, m_bgr->linesize);

    const cv::Mat bgr(height, width, CV_8UC3, m_bgr->data[0], size_t(m_bgr->linesize[0]));
    try {
        turnClockwise(bgr, m_turn, m_turned);
        if (!Media::toGray8(m_turned, m_gray) || !toPanel(m_gray, m_fit, panel))
            return false;
    } catch (const cv::Exception &) {
        return false;
    }
    return true;
}

bool NativeDecoder::next(cv::Mat &panel)
{
    if (!decodeFrame())
        return false;
    bool ok = false;
    if (fastApplies()) {
        const long long shape = shapeKey(m_frame, m_turn);
        if (shape != m_checkedShape) {
            // The first frame of this shape goes both ways; the fast way stays only if it agrees.
            m_checkedShape = shape;
            m_check.create(kPanelSide, kPanelSide, CV_8UC1);
            m_fastAgreed = false;
            if (convertExact(m_check) && convertFast(panel)) {
                cv::Mat difference;
                cv::absdiff(panel, m_check, difference);
                double largest = 0.0;
                cv::minMaxLoc(difference, nullptr, &largest);
                m_fastAgreed = largest <= kGrayTolerance;
            }
            ok = m_fastAgreed;
        } else if (m_fastAgreed) {
            ok = convertFast(panel);
        }
    }
    m_conversion = ok ? Conversion::Fast : Conversion::Exact;
    if (!ok)
        ok = convertExact(panel);
    av_frame_unref(m_frame);
    return ok;
}

} // namespace Media
