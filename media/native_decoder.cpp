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
#include <cstdio>
#include <ctime>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <utility>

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

VideoFacts factsOf(const AVFormatContext *format, const AVStream *stream, int turn)
{
    VideoFacts facts;
    const AVCodecParameters *par = stream->codecpar;
    const bool across = turn == 90 || turn == 270;
    facts.width = across ? par->height : par->width;
    facts.height = across ? par->width : par->height;
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0)
        facts.fps = av_q2d(rate);
    if (format->duration > 0)
        facts.seconds = double(format->duration) / AV_TIME_BASE;
    else if (stream->duration > 0)
        facts.seconds = double(stream->duration) * av_q2d(stream->time_base);
    facts.codec = avcodec_get_name(par->codec_id);
    return facts;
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

// The cores that other work of this process's priority or above keeps busy over a stretch of time:
// the machine's busy time less this process's own. Work of a lower priority (a nice build) yields
// its cores to the decoder's threads and is not counted.
class OtherWork
{
  public:
    OtherWork() : m_start(sample()) {}
    int cores() const
    {
        const Sample now = sample();
        const double wall = std::chrono::duration<double>(now.at - m_start.at).count();
        if (!now.valid || !m_start.valid || wall <= 0.0)
            return 0;
        const double others = (now.machine - m_start.machine) - (now.own - m_start.own);
        return std::max(0, int(std::lround(others / wall)));
    }

  private:
    struct Sample
    {
        bool valid = false;
        double machine = 0.0; // seconds of every core at work, nice work left out
        double own = 0.0;     // seconds of this process's threads
        std::chrono::steady_clock::time_point at;
    };
    static Sample sample()
    {
        Sample s;
        s.at = std::chrono::steady_clock::now();
        timespec own{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own);
        s.own = double(own.tv_sec) + own.tv_nsec / 1e9;
        std::FILE *stat = std::fopen("/proc/stat", "re");
        if (!stat)
            return s;
        // cpu  user nice system idle iowait irq softirq steal
        unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
                           steal = 0;
        s.valid = std::fscanf(stat, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &user, &nice, &system,
                              &idle, &iowait, &irq, &softirq, &steal) == 8;
        std::fclose(stat);
        const long ticks = sysconf(_SC_CLK_TCK);
        s.valid = s.valid && ticks > 0;
        if (s.valid)
            s.machine = double(user + system + irq + softirq + steal) / double(ticks);
        return s;
    }
    const Sample m_start;
};

} // namespace

int NativeDecoder::threadsFor(double msPerFrame, int fps, int busyElsewhere)
{
    // The cores the rate takes at one thread's speed, with room to spare.
    const double needed = msPerFrame * fps * kHeadroom / 1000.0;
    // A file near the line keeps one thread: the probe's noise alone would otherwise give it one
    // or three from run to run, and three cost it about 5 % more CPU; a playback that then falls
    // behind is given more (RateWatch).
    if (needed <= kOneThreadBand)
        return 1;
    // The first extra thread costs about a fifth more CPU per frame, further ones next to nothing
    // but memory; they keep the rate when other work takes its share of the cores, so a file that
    // needs more than one gets twice what it needs. One that needs half the machine that way gets
    // all of it: frame threads gain less with each, and others take their share of the cores.
    // Where other work already keeps the cores that many would need busy, the threads share the
    // machine with it: frame threads that wait on each other then lose time at every wake-up,
    // and only more of them than that work keep the rate (a file at 4K needed all 15 beside
    // twelve busy loops, where 6 keep it on a quiet machine).
    const int cores = mostThreads();
    const int twice = int(std::ceil(2.0 * needed));
    const int idle = cores - std::max(busyElsewhere, 0);
    return 2 * twice > cores || twice > idle ? cores : std::max(twice, 2);
}

int NativeDecoder::mostThreads()
{
    return std::max(2, coreCount());
}

int NativeDecoder::coreCount()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        return std::max(1, CPU_COUNT(&cpus));
    return std::max(1, int(std::thread::hardware_concurrency()));
}

NativeDecoder::NativeDecoder(int threads, int fps) : m_threads(threads), m_fps(std::max(fps, 1)) {}

NativeDecoder::~NativeDecoder()
{
    close();
}

void NativeDecoder::closeCodec()
{
    avcodec_free_context(&m_codec);
    m_draining = false;
    dropNextCodec();
}

void NativeDecoder::dropNextCodec()
{
    avcodec_free_context(&m_nextCodec);
    m_nextDraining = false;
}

bool NativeDecoder::changeDecoderThreads(int threads)
{
    if (m_threads != kChooseThreads || !m_codec || threads < 1)
        return false;
    m_wantedThreads = threads == m_chosenThreads ? 0 : threads;
    return true;
}

void NativeDecoder::close()
{
    dropKept();
    sws_freeContext(m_sws);
    m_sws = nullptr;
    av_frame_free(&m_bgr);
    av_frame_free(&m_frame);
    av_frame_free(&m_first);
    av_packet_free(&m_packet);
    closeCodec();
    avformat_close_input(&m_format);
    m_decoder = nullptr;
    m_stream = -1;
    m_checkedShape = -1;
    m_conversion = Conversion::None;
}

void NativeDecoder::dropKept()
{
    if (m_first)
        av_frame_unref(m_first);
    m_kept.clear();
    m_keptGiven = 0;
    for (AVPacket *&packet : m_read)
        av_packet_free(&packet);
    m_read.clear();
    m_recording = false;
    m_replayAt = 0;
    m_skip = 0;
}

OpenOutcome NativeDecoder::open(const std::string &path)
{
    close();
    if (!openFile(path))
        return OpenOutcome::CannotOpen;
    if (m_threads == kChooseThreads && m_chosenThreads == 0)
        return chooseThreads();
    // A given count, or a reopen for loop play, which keeps the first choice.
    if (!openCodec(m_threads == kChooseThreads ? m_chosenThreads : std::max(m_threads, 0)))
        return OpenOutcome::CannotOpen;
    return keepNext() ? OpenOutcome::Opened : OpenOutcome::NoFrameDecodes;
}

OpenOutcome NativeDecoder::chooseThreads()
{
    // Frame threads cost CPU (each waits on the others' reference pictures, and the conversion
    // then reads a picture another core wrote), so the file gets as few as keep the set rate with
    // room to spare. What the producer does for each frame (decoding and converting) is timed on
    // one thread's CPU clock, which load beside it barely moves.
    if (!openCodec(1))
        return OpenOutcome::CannotOpen;
    const OtherWork otherWork; // over the time of the probe
    const auto threadMs = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
    };
    const int most = mostThreads();
    m_recording = true;
    if (!keepNext())
        return OpenOutcome::NoFrameDecodes;
    int warm = 1;
    bool heavy = false;
    while (warm < kProbeWarmupFrames && !heavy) {
        const double before = threadMs();
        if (!keepNext())
            break;
        ++warm;
        // A cold frame so slow that a fraction of it would still take every core decides at once:
        // the timed frames would only delay the first frame of a heavy file.
        heavy = threadsFor((threadMs() - before) / kColdFrameFactor, m_fps) == most;
    }
    int converted = 0;
    double perFrame = 0.0;
    if (warm == kProbeWarmupFrames && !heavy) {
        // A heavy file is timed on fewer frames: the first frame waits for the timing.
        const double start = threadMs();
        double ms = 0.0;
        while (converted < kProbeFrames && (converted < kMinProbeFrames || ms < kProbeBudget.count()) &&
               keepNext()) {
            ++converted;
            ms = threadMs() - start;
        }
        perFrame = converted > 0 ? ms / converted : 0.0;
    }
    m_recording = false;
    // A file too short to time, or read to its end already, plays on the one thread it was read
    // with.
    m_chosenThreads = m_draining ? 1 : heavy ? most : threadsFor(perFrame, m_fps, otherWork.cores());
    if (m_chosenThreads == 1)
        return OpenOutcome::Opened;
    // The decoder with the chosen count takes the packets read so far, from the first: the file
    // is not opened again, and the frames it gives again are dropped, their panels being kept.
    closeCodec();
    if (!openCodec(m_chosenThreads))
        return OpenOutcome::CannotOpen;
    replayFromStart(int(m_kept.size()));
    // The new decoder's first frame waits for all its threads to take a picture: waited for
    // here, so that the kept frames then cover its steady pace instead of that start.
    if (!skipOne())
        m_skip = 0;
    return OpenOutcome::Opened;
}

bool NativeDecoder::openFile(const std::string &path)
{
    if (avformat_open_input(&m_format, ffmpegFileName(path).c_str(), nullptr, nullptr) < 0)
        return false;
    if (avformat_find_stream_info(m_format, nullptr) < 0 ||
        (m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, &m_decoder, 0)) < 0 ||
        !m_decoder) {
        close();
        return false;
    }
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    m_first = av_frame_alloc();
    m_bgr = av_frame_alloc();
    if (!m_packet || !m_frame || !m_first || !m_bgr) {
        close();
        return false;
    }
    // Other streams are never decoded; dropping their packets in the demuxer saves the copies.
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        if (int(i) != m_stream)
            m_format->streams[i]->discard = AVDISCARD_ALL;
    }
    const AVStream *stream = m_format->streams[m_stream];
    m_startTime = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    m_turn = turnOf(stream);
    m_facts = factsOf(m_format, stream, m_turn);
    return true;
}

bool NativeDecoder::openCodec(int threads)
{
    m_codec = newCodec(threads);
    if (!m_codec) {
        close();
        return false;
    }
    return true;
}

AVCodecContext *NativeDecoder::newCodec(int threads) const
{
    AVCodecContext *codec = avcodec_alloc_context3(m_decoder);
    if (!codec || avcodec_parameters_to_context(codec, m_format->streams[m_stream]->codecpar) < 0) {
        avcodec_free_context(&codec);
        return nullptr;
    }
    codec->pkt_timebase = m_format->streams[m_stream]->time_base;
    codec->thread_count = threads;
    codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    int opened = 0;
    {
        const BatchPolicyForNewThreads batch; // the frame threads are made here
        opened = avcodec_open2(codec, m_decoder, nullptr);
    }
    if (opened < 0)
        avcodec_free_context(&codec);
    return codec;
}

bool NativeDecoder::startNextCodec(AVPacket *key)
{
    const int threads = m_wantedThreads;
    m_nextThreads = threads;
    m_nextCodec = newCodec(threads);
    if (!m_nextCodec || avcodec_send_packet(m_nextCodec, key) < 0) {
        dropNextCodec();
        return false;
    }
    av_packet_unref(key);
    // Every thread of the new decoder but one gets a picture now, while the old one still gives
    // the frames before the key frame: its start then overlaps them instead of following them.
    for (int sent = 1; sent < threads - 1;) {
        if (av_read_frame(m_format, m_packet) < 0) {
            m_nextDraining = true;
            avcodec_send_packet(m_nextCodec, nullptr);
            break;
        }
        if (m_packet->stream_index == m_stream) {
            avcodec_send_packet(m_nextCodec, m_packet);
            ++sent;
        }
        av_packet_unref(m_packet);
    }
    return true;
}

bool NativeDecoder::keepNext()
{
    if (!decodeFrame())
        return false;
    if (m_kept.empty())
        av_frame_ref(m_first, m_frame);
    cv::Mat panel(kPanelSide, kPanelSide, CV_8UC1);
    m_keptFit = m_fit;
    const bool ok = convert(m_frame, panel);
    av_frame_unref(m_frame);
    if (ok)
        m_kept.push_back(std::move(panel));
    return ok;
}

void NativeDecoder::replayFromStart(int skip)
{
    avcodec_flush_buffers(m_codec);
    m_draining = false;
    m_replayAt = 0;
    m_skip = skip;
}

bool NativeDecoder::skipOne()
{
    if (m_skip <= 0)
        return true;
    --m_skip;
    if (!decodeFrame())
        return false;
    av_frame_unref(m_frame);
    return true;
}

void NativeDecoder::refit()
{
    m_keptFit = m_fit;
    // Once the first is given, the kept ones go as they are: the fit applies from the frames not
    // yet decoded.
    if (m_keptGiven > 0 || m_kept.empty() || !m_first->buf[0])
        return;
    // The frame the decoder gives next, counted from the first.
    const long long next = static_cast<long long>(m_kept.size()) - m_skip;
    m_kept.resize(1);
    if (!convert(m_first, m_kept.front()))
        m_kept.clear();
    // The decoder is to give the second frame next: one already past it starts again.
    if (next <= 1)
        m_skip = int(1 - next);
    else if (!m_read.empty())
        replayFromStart(1);
}

bool NativeDecoder::decodeOnly()
{
    m_kept.clear();
    m_keptGiven = 0;
    while (m_skip > 0) {
        if (!skipOne())
            return false;
    }
    if (!decodeFrame())
        return false;
    av_frame_unref(m_frame);
    return true;
}

bool NativeDecoder::rewind()
{
    if (!m_codec)
        return false;
    dropKept();
    // A change of the count still waiting for its key frame, or started on one, takes the first
    // one after the seek.
    dropNextCodec();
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
        if (got == AVERROR_EOF) {
            if (!m_nextCodec)
                return false;
            // The old count has given every frame before the key frame: the new one, started
            // there, goes on.
            avcodec_free_context(&m_codec);
            m_codec = std::exchange(m_nextCodec, nullptr);
            m_draining = std::exchange(m_nextDraining, false);
            // A count asked for meanwhile waits for the next key frame.
            m_chosenThreads = m_nextThreads;
            if (m_wantedThreads == m_chosenThreads)
                m_wantedThreads = 0;
            continue;
        }
        if (got != AVERROR(EAGAIN)) {
            // A damaged picture: skip it, but a stream of nothing else ends the file.
            if (++errors > kMaxDecodeErrorsInARow)
                return false;
            continue;
        }
        if (m_draining || m_nextCodec)
            return false;
        AVPacket *packet = m_packet;
        if (m_replayAt < m_read.size()) {
            packet = m_read[m_replayAt++]; // read by the open, before the count was chosen
        } else if (av_read_frame(m_format, m_packet) < 0) {
            // The end of the file, or a read error, which counts as the end: take what the decoder
            // still holds.
            m_draining = true;
            avcodec_send_packet(m_codec, nullptr);
            continue;
        } else if (m_recording && m_packet->stream_index == m_stream) {
            m_read.push_back(av_packet_clone(m_packet));
            m_replayAt = m_read.size();
        } else if (m_wantedThreads > 0 && m_packet->stream_index == m_stream &&
                   (m_packet->flags & AV_PKT_FLAG_KEY)) {
            // The new count starts here; the old one is drained of the frames before it. Without
            // a new decoder the old one goes on with this frame.
            if (startNextCodec(m_packet)) {
                avcodec_send_packet(m_codec, nullptr);
                continue;
            }
            m_wantedThreads = 0;
        }
        const bool refused = packet->stream_index == m_stream && avcodec_send_packet(m_codec, packet) < 0;
        if (packet == m_packet)
            av_packet_unref(m_packet);
        if (refused && ++errors > kMaxDecodeErrorsInARow)
            return false;
    }
}

bool NativeDecoder::fastApplies(const AVFrame *frame) const
{
    // The sampler knows only the stretch to the whole panel.
    const bool eightBit = frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P;
    const bool tenBit = frame->format == AV_PIX_FMT_YUV420P10LE;
    if (m_fit != PanelFit::Stretch || !(eightBit || tenBit))
        return false;
#if defined(__x86_64__) || defined(__i386__)
    // The sampler follows swscale's x86 code: for 8 bits its SSSE3 converter, which swscale takes
    // for an even height; for 10 bits its scaler's MMX vertical code, at the sizes it takes it for.
    if (!(av_get_cpu_flags() & AV_CPU_FLAG_SSSE3))
        return false;
#else
    return false;
#endif
    if (tenBit) {
        const ConvertedSize size = convertedSize(frame);
        return PanelSampler::followsTenBit(size.width, size.height);
    }
    const int height = std::max(m_codec->coded_height, frame->height);
    return height % 2 == 0;
}

bool NativeDecoder::convertFast(const AVFrame *frame, cv::Mat &panel)
{
    if (frame->format == AV_PIX_FMT_YUV420P10LE) {
        const int converted = convertedSize(frame).height;
        if (!m_sampler.configuredForTenBit(frame->width, frame->height, converted, m_turn))
            m_sampler.configureTenBit(frame->width, frame->height, converted, m_turn);
        Yuv420Planes16 planes;
        planes.y = reinterpret_cast<const std::uint16_t *>(frame->data[0]);
        planes.u = reinterpret_cast<const std::uint16_t *>(frame->data[1]);
        planes.v = reinterpret_cast<const std::uint16_t *>(frame->data[2]);
        planes.yStride = frame->linesize[0];
        planes.uStride = frame->linesize[1];
        planes.vStride = frame->linesize[2];
        m_sampler.fromYuv420TenBit(planes, panel);
        return true;
    }
    // swscale reads a "J" format as full range, and every other as limited, whatever the frame says.
    const bool full = frame->format == AV_PIX_FMT_YUVJ420P;
    if (!m_sampler.configuredFor(frame->width, frame->height, m_turn, full))
        m_sampler.configure(frame->width, frame->height, m_turn, full);
    Yuv420Planes planes;
    planes.y = frame->data[0];
    planes.u = frame->data[1];
    planes.v = frame->data[2];
    planes.yStride = frame->linesize[0];
    planes.uStride = frame->linesize[1];
    planes.vStride = frame->linesize[2];
    m_sampler.fromYuv420(planes, panel);
    return true;
}

NativeDecoder::ConvertedSize NativeDecoder::convertedSize(const AVFrame *frame) const
{
    // OpenCV converts the coded size (the decoder's whole buffer); where the frame's buffer is
    // smaller than that, the visible size is converted, which gives the same visible pixels.
    const int width = frame->width;
    const int height = frame->height;
    ConvertedSize size{std::max(m_codec->coded_width, width), std::max(m_codec->coded_height, height)};
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    if (!desc)
        return {width, height};
    bool fits = rowsHeld(frame, 0) >= size.height;
    for (int plane = 1; plane < 4 && fits && frame->data[plane]; ++plane) {
        const int chromaRows = (plane == 3) ? size.height : AV_CEIL_RSHIFT(size.height, desc->log2_chroma_h);
        fits = rowsHeld(frame, plane) >= chromaRows;
    }
    if (!fits || frame->linesize[0] < av_image_get_linesize(AVPixelFormat(frame->format), size.width, 0))
        return {width, height};
    return size;
}

bool NativeDecoder::convertExact(const AVFrame *frame, cv::Mat &panel)
{
    const int width = frame->width;
    const int height = frame->height;
    if (!av_pix_fmt_desc_get(AVPixelFormat(frame->format)))
        return false;
    const ConvertedSize converted = convertedSize(frame);
    const int bufferWidth = converted.width;
    const int bufferHeight = converted.height;

    m_sws = sws_getCachedContext(m_sws, bufferWidth, bufferHeight, AVPixelFormat(frame->format), bufferWidth,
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
    sws_scale(m_sws, frame->data, frame->linesize, 0, bufferHeight, m_bgr->data, m_bgr->linesize);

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

bool NativeDecoder::convert(const AVFrame *frame, cv::Mat &panel)
{
    bool ok = false;
    if (fastApplies(frame)) {
        const long long shape = shapeKey(frame, m_turn);
        if (shape != m_checkedShape) {
            // The first frame of this shape goes both ways; the fast way stays only if it agrees.
            m_checkedShape = shape;
            m_check.create(kPanelSide, kPanelSide, CV_8UC1);
            m_fastAgreed = false;
            if (convertExact(frame, m_check) && convertFast(frame, panel)) {
                cv::Mat difference;
                cv::absdiff(panel, m_check, difference);
                double largest = 0.0;
                cv::minMaxLoc(difference, nullptr, &largest);
                m_fastAgreed = largest <= kGrayTolerance;
            }
            ok = m_fastAgreed;
        } else if (m_fastAgreed) {
            ok = convertFast(frame, panel);
        }
    }
    m_conversion = ok ? Conversion::Fast : Conversion::Exact;
    if (!ok)
        ok = convertExact(frame, panel);
    return ok;
}

bool NativeDecoder::peekFirst(cv::Mat &panel)
{
    if (m_keptGiven > 0 || m_kept.empty())
        return false;
    if (m_keptFit != m_fit)
        refit(); // as next() would, so that it gives this very image
    if (m_kept.empty())
        return false;
    m_kept.front().copyTo(panel);
    return true;
}

bool NativeDecoder::next(cv::Mat &panel)
{
    if (m_keptGiven < m_kept.size() && m_keptFit != m_fit)
        refit();
    if (m_keptGiven < m_kept.size()) {
        // A decoder that takes the read packets again keeps pace with the kept frames, a frame
        // dropped for each given, so that it is ready when they run out; the drop for a given
        // frame waits for the next call, so the first kept frame goes out without a decode.
        if (m_keptGiven > 0 && !skipOne())
            m_skip = 0;
        m_kept[m_keptGiven++].copyTo(panel);
        if (m_keptGiven == 1)
            av_frame_unref(m_first);
        return true;
    }
    m_kept.clear();
    m_keptGiven = 0;
    while (m_skip > 0) {
        if (!skipOne())
            return false;
    }
    if (m_replayAt >= m_read.size() && !m_read.empty()) {
        for (AVPacket *&packet : m_read)
            av_packet_free(&packet);
        m_read.clear();
        m_replayAt = 0;
    }
    if (!decodeFrame())
        return false;
    const bool ok = convert(m_frame, panel);
    av_frame_unref(m_frame);
    return ok;
}

} // namespace Media
