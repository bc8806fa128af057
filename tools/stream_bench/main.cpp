// vexora-stream-bench: plays a video through the real VideoThread and PortManager into an emulated
// board in this process and prints one JSON line of what the board saw and what it cost.

#include "bench_board.h"
#include "bench_json.h"
#include "decode_floor.h"

#include <lut_file.h>
#include <lut_step.h>

#include "backend.h"
#include "device_packet.h"
#include "log_manager.h"
#include "pattern_source.h"
#include "port_manager.h"
#include "videothread.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono;

constexpr int kUsageError = 2;
constexpr int kRunError = 1;
constexpr milliseconds kRssSampleEvery{200};
// Memory growth is measured from this far into the run, after the decoder's buffers are in place.
constexpr double kWarmupSeconds = 5.0;
// Frames read for the reading-only reference.
constexpr long long kReadReferenceFrames = 600;
// The paced floor's longest run.
constexpr long long kPacedFloorSeconds = 3;

struct Options
{
    QString video;
    std::optional<Patterns::Pattern> pattern; // played instead of a video
    int fps = 60;
    double seconds = 10.0;
    bool loop = false;
    bool baseline = false;
    bool floor = false;
    Media::Decoder decoder = Media::Decoder::Native;
    int decoderThreads = Media::kChooseDecoderThreads;
    QString serial;
    std::optional<Measure::LutFile> lut;
};

// The LUT step the session puts on every frame, timed where it runs (the playback's producer): the
// thread's CPU time, which a loaded machine's preemption does not inflate, and the wall time.
class TimedLut : public Media::PanelStep
{
  public:
    explicit TimedLut(const Media::GrayLut &lut) : m_step(lut) {}
    void apply(cv::Mat &panel) const override
    {
        const long long cpuStart = threadCpuNs();
        const auto start = std::chrono::steady_clock::now();
        m_step.apply(panel);
        m_wallNs +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                .count();
        m_cpuNs += threadCpuNs() - cpuStart;
        ++m_frames;
    }
    double cpuUsPerFrame() const { return m_frames ? m_cpuNs / 1000.0 / m_frames : 0.0; }
    double wallUsPerFrame() const { return m_frames ? m_wallNs / 1000.0 / m_frames : 0.0; }

  private:
    static long long threadCpuNs()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    }

    Measure::LutStep m_step;
    mutable std::atomic<long long> m_cpuNs{0};
    mutable std::atomic<long long> m_wallNs{0};
    mutable std::atomic<long long> m_frames{0};
};

// Keeps the preview path as the window has it: every shown image is released at once.
class PreviewSink : public QObject
{
  public:
    explicit PreviewSink(VideoThread *thread) : m_thread(thread)
    {
        connect(thread, &VideoThread::frameReady, this, [this](const QImage &frame) {
            ++shown;
            m_thread->releasePreview(frame);
        });
    }
    long long shown = 0;

  private:
    VideoThread *m_thread;
};

double statusMb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0.0;
    const QByteArray wanted(key);
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(wanted))
            return line.mid(wanted.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0.0;
}

double percentile(std::vector<double> sorted, double p)
{
    if (sorted.empty())
        return 0.0;
    std::sort(sorted.begin(), sorted.end());
    const size_t rank = static_cast<size_t>(std::ceil(p * sorted.size()));
    return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

bool parse(QCoreApplication &app, Options &o, QString *error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays a video into an emulated board and prints the delivered rate, intervals, CPU and memory."));
    parser.addHelpOption();
    const QCommandLineOption video(QStringLiteral("video"), QStringLiteral("Video file to play."),
                                   QStringLiteral("FILE"));
    const QCommandLineOption fps(QStringLiteral("fps"), QStringLiteral("Frame rate to set (1 or more)."),
                                 QStringLiteral("N"), QStringLiteral("60"));
    const QCommandLineOption secs(QStringLiteral("seconds"), QStringLiteral("Longest playing time."),
                                  QStringLiteral("S"), QStringLiteral("10"));
    const QCommandLineOption loop(QStringLiteral("loop"), QStringLiteral("Loop play."));
    const QCommandLineOption baseline(
        QStringLiteral("baseline"),
        QStringLiteral("Fixed sleep of 1000/fps ms after each frame instead of deadlines."));
    const QCommandLineOption serial(QStringLiteral("serial"), QStringLiteral("Serial of the emulated board."),
                                    QStringLiteral("SN"), QStringLiteral("BENCH%1").arg(::getpid()));
    const QCommandLineOption decoder(QStringLiteral("decoder"),
                                     QStringLiteral("Frame source: native (our FFmpeg path) or opencv."),
                                     QStringLiteral("NAME"), QStringLiteral("native"));
    const QCommandLineOption threads(
        QStringLiteral("decoder-threads"),
        QStringLiteral("Frame threads of the native decoder (0: its automatic count); chosen for the file "
                       "unless given."),
        QStringLiteral("N"));
    const QCommandLineOption floorOption(
        QStringLiteral("floor"),
        QStringLiteral("Afterwards, decode the same file without converting, on one thread and on the "
                       "decoder's automatic thread count, and print the CPU of each per frame."));
    const QCommandLineOption pattern(QStringLiteral("pattern"),
                                     QStringLiteral("Test pattern to play instead of a video: its text form; "
                                                    "round(fps x seconds) frames of it."),
                                     QStringLiteral("TEXT"));
    const QCommandLineOption lut(QStringLiteral("lut"),
                                 QStringLiteral("A gray LUT file every frame goes through, timed per frame."),
                                 QStringLiteral("FILE"));
    parser.addOptions(
        {video, fps, secs, loop, baseline, serial, decoder, threads, floorOption, pattern, lut});
    parser.process(app);

    if (parser.isSet(lut)) {
        Measure::LutFile file;
        if (!Measure::readLutFile(parser.value(lut), &file, error))
            return false;
        o.lut = file;
    }

    bool ok = false;
    o.video = parser.value(video);
    o.fps = parser.value(fps).toInt(&ok);
    if (parser.isSet(pattern)) {
        const Patterns::ParseResult parsed = Patterns::parse(parser.value(pattern));
        if (!parsed.pattern) {
            *error = QStringLiteral("--pattern: ") + parsed.error;
            return false;
        }
        if (!o.video.isEmpty() || parser.isSet(floorOption) || parser.isSet(loop) || parser.isSet(baseline)) {
            *error =
                QStringLiteral("--pattern plays instead of --video, without --floor, --loop or --baseline");
            return false;
        }
        o.pattern = parsed.pattern;
    } else if (o.video.isEmpty()) {
        *error = QStringLiteral("--video FILE or --pattern TEXT is required");
        return false;
    } else if (!QFileInfo(o.video).isFile()) {
        *error = QStringLiteral("no such file: ") + o.video;
        return false;
    }
    if (!ok || o.fps < 1) {
        *error = QStringLiteral("--fps must be a whole number of 1 or more");
        return false;
    }
    o.seconds = parser.value(secs).toDouble(&ok);
    if (!ok || !(o.seconds > 0.0)) {
        *error = QStringLiteral("--seconds must be a number above 0");
        return false;
    }
    o.loop = parser.isSet(loop);
    o.baseline = parser.isSet(baseline);
    o.floor = parser.isSet(floorOption);
    o.serial = parser.value(serial);
    const QString decoderName = parser.value(decoder);
    if (decoderName == QLatin1String("native")) {
        o.decoder = Media::Decoder::Native;
    } else if (decoderName == QLatin1String("opencv")) {
        o.decoder = Media::Decoder::OpenCv;
    } else {
        *error = QStringLiteral("--decoder must be native or opencv");
        return false;
    }
    if (parser.isSet(threads)) {
        o.decoderThreads = parser.value(threads).toInt(&ok);
        if (!ok || o.decoderThreads < 0 || o.decoder != Media::Decoder::Native) {
            *error = QStringLiteral(
                "--decoder-threads must be a whole number of 0 or more, with --decoder native");
            return false;
        }
    }
    if (!o.pattern)
        o.video = QFileInfo(o.video).absoluteFilePath(); // the run works in a folder of its own
    return true;
}

// Cost per frame of the played frame source alone (demux, decode and the panel's image) on the
// playback's thread count, over the same file, so that the playback's figure splits into reading
// and what the thread, the port manager and the log add.
FrameCost readCostPerFrame(const Options &o, int threads, long long frames)
{
    const std::unique_ptr<Media::FrameSource> source =
        o.pattern ? std::make_unique<Media::PatternSource>(*o.pattern)
                  : Media::makeFrameSource(o.decoder, o.fps, threads);
    if (source->open(o.video.toStdString()) != Media::OpenOutcome::Opened)
        return {};
    cv::Mat panel(DevicePacket::kFrameSide, DevicePacket::kFrameSide, CV_8UC1);
    return costPerFrame(
        frames, [&] { return source->next(panel); }, [&] { return source->rewind(); });
}

// A JSON number, or null where it could not be measured.
QByteArray jsonNumber(const std::optional<double> &value, int decimals)
{
    return value ? QByteArray::number(*value, 'f', decimals) : QByteArrayLiteral("null");
}

std::optional<double> millions(const std::optional<double> &value)
{
    return value ? std::optional<double>(*value / 1e6) : std::nullopt;
}

int fail(const QString &message, int code)
{
    std::fprintf(stderr, "vexora-stream-bench: %s\n", qPrintable(message));
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Options o;
    QString error;
    if (!parse(app, o, &error))
        return fail(error, kUsageError);

    // The log manager writes ./Logs: keep the run's log out of the caller's folder.
    QTemporaryDir workDir;
    if (!workDir.isValid() || !QDir::setCurrent(workDir.path()))
        return fail(QStringLiteral("cannot make a working folder"), kRunError);

    // The floor is taken just before and just after the playback, and the ratio uses their mean: the
    // speed of a shared machine drifts over seconds, and the two bracket the playback.
    const long long floorFrames =
        std::min<long long>(kReadReferenceFrames, std::llround(o.fps * std::min(o.seconds, 10.0)));
    const FrameCost floorBefore = o.floor ? floorCostPerFrame(o.video, 1, floorFrames) : FrameCost{};

    d2xx::useDefaultBackends();
    BenchBoard board;
    if (!board.start(o.serial, &error))
        return fail(QStringLiteral("emulated board: ") + error, kRunError);

    // Opened after the board's receiver has started and before every thread of the playback
    // (the log's, the decoder's, the worker and the producer), which it then counts.
    const InstructionCount playbackInstructions;
    LogManager::createInstance();
    PortManager::createInstance();
    PortManager *port = PortManager::instance();
    if (!port->openDevice(o.serial)) {
        PortManager::destroyInstance();
        LogManager::destroyInstance();
        return fail(QStringLiteral("cannot open the emulated board ") + o.serial, kRunError);
    }
    port->writeData(DevicePacket::outputStart());

    // From the open (which decodes the first frames while it chooses the decoder's threads) to
    // the first frame at the board: what an operator waits for after the output start.
    const BenchBoard::Clock::time_point openStarted = BenchBoard::Clock::now();
    auto *thread =
        o.pattern
            ? new VideoThread(
                  std::make_unique<Media::PatternSource>(*o.pattern, std::llround(o.fps * o.seconds)), o.fps,
                  false)
            : new VideoThread(o.video, o.fps, o.loop,
                              o.baseline ? VideoThread::Pacing::FixedSleep : VideoThread::Pacing::Deadline,
                              o.decoder, o.decoderThreads);
    if (!thread->opened()) {
        delete thread;
        PortManager::destroyInstance();
        LogManager::destroyInstance();
        return fail(QStringLiteral("cannot open the video ") + o.video, kRunError);
    }
    std::shared_ptr<TimedLut> timedLut;
    if (o.lut) {
        timedLut = std::make_shared<TimedLut>(o.lut->lut);
        Media::FrameShaping shaping;
        shaping.step = timedLut;
        thread->setShaping(shaping);
    }
    PreviewSink sink(thread);
    QObject::connect(thread, &VideoThread::frameStop, &app, &QCoreApplication::quit);
    QTimer::singleShot(milliseconds(static_cast<long long>(o.seconds * 1000.0)), &app,
                       &QCoreApplication::quit);

    const double warmup = std::min(kWarmupSeconds, o.seconds / 4.0);
    double rssAfterWarmup = -1.0;
    QElapsedTimer clock;
    QTimer sampler;
    sampler.setInterval(kRssSampleEvery);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (rssAfterWarmup < 0.0 && clock.elapsed() >= warmup * 1000.0)
            rssAfterWarmup = statusMb("VmRSS:");
    });

    const nanoseconds cpuStart = processCpu();
    const nanoseconds boardCpuStart = board.cpuTime();
    clock.start();
    sampler.start();
    thread->start();
    app.exec();
    const double playedSeconds = clock.elapsed() / 1000.0;

    const nanoseconds hostCpu = (processCpu() - cpuStart) - (board.cpuTime() - boardCpuStart);
    const nanoseconds boardCpu = board.cpuTime() - boardCpuStart;
    const double rssEnd = statusMb("VmRSS:");
    const double peakRss = statusMb("VmHWM:");
    if (rssAfterWarmup < 0.0)
        rssAfterWarmup = rssEnd;

    const int decoderThreads = thread->decoderThreads();
    const int decoderThreadsAtOpen = thread->decoderThreadsAtOpen();
    delete thread; // waits for the worker
    port->writeData(DevicePacket::outputStop());
    const qsizetype logQueueMax = LogManager::instance()->queueHighWater();
    PortManager::destroyInstance();
    LogManager::destroyInstance();
    const std::optional<double> instructions = playbackInstructions.read(); // every thread has ended
    // Let the last bytes reach the board before it stops reading.
    const std::vector<BenchBoard::Clock::time_point> times = [&] {
        QThread::msleep(200);
        board.stop();
        return board.frameTimes();
    }();

    const double firstFrameMs =
        times.empty() ? 0.0 : duration<double, std::milli>(times.front() - openStarted).count();
    std::vector<double> intervals;
    for (size_t i = 1; i < times.size(); ++i)
        intervals.push_back(duration<double, std::milli>(times[i] - times[i - 1]).count());
    const double span = times.size() > 1 ? duration<double>(times.back() - times.front()).count() : 0.0;
    const double delivered = span > 0.0 ? (times.size() - 1) / span : 0.0;
    const double frames = static_cast<double>(times.size());
    const double cpuPerFrame = frames > 0 ? duration<double, std::milli>(hostCpu).count() / frames : 0.0;
    const long long referenceFrames = std::min<long long>(times.size(), kReadReferenceFrames);
    const FrameCost read = readCostPerFrame(o, decoderThreads, referenceFrames);
    const FrameCost floorAfter = o.floor ? floorCostPerFrame(o.video, 1, floorFrames) : FrameCost{};
    const double floorOne = (floorBefore.cpuMs + floorAfter.cpuMs) / 2.0;
    const FrameCost floorAuto = o.floor ? floorCostPerFrame(o.video, 0, floorFrames) : FrameCost{};
    // Paced as the playback is, over a few seconds at most: a frame every period leaves the caches
    // and the decoder's threads cold, which the back-to-back floor never sees.
    const FrameCost floorPaced =
        o.floor ? floorCostPerFrame(o.video, 1, std::min<long long>(floorFrames, kPacedFloorSeconds * o.fps),
                                    o.fps)
                : FrameCost{};
    const std::optional<double> instructionsPerFrame =
        instructions && frames > 0 ? std::optional<double>(*instructions / frames) : std::nullopt;
    const std::optional<double> floorInstructions =
        floorBefore.instructions && floorAfter.instructions
            ? std::optional<double>((*floorBefore.instructions + *floorAfter.instructions) / 2.0)
            : std::nullopt;
    const QByteArray lutJson = o.lut ? jsonString(Measure::lutLabel(o.lut->lut)) : QByteArrayLiteral("null");

    std::printf(
        "{\"set_fps\":%d,\"delivered_fps\":%.3f,\"interval_p50_ms\":%.3f,\"interval_p99_ms\":%.3f,"
        "\"cpu_ms_per_frame\":%.3f,\"peak_rss_mb\":%.1f,\"rss_growth_mb\":%.1f,\"frames\":%zu,"
        "\"log_queue_max\":%lld,\"pacing\":\"%s\",\"loop\":%s,\"seconds\":%.1f,"
        "\"read_cpu_ms_per_frame\":%.3f,\"cpu_beyond_read_ms_per_frame\":%.3f,\"board_cpu_ms_per_"
        "frame\":%.3f,"
        "\"board_realtime\":%s,\"previews_shown\":%lld,\"framing_errors\":%lld,\"decoder\":\"%s\","
        "\"floor_cpu_ms_per_frame\":%.3f,\"floor_before_ms\":%.3f,\"floor_after_ms\":%.3f,"
        "\"floor_auto_threads_cpu_ms_per_frame\":%.3f,\"cpu_over_floor\":%.3f,\"decoder_threads\":%d,"
        "\"decoder_threads_at_open\":%d,\"first_frame_ms\":%.1f,\"floor_paced_cpu_ms_per_frame\":%.3f,\"cpu_"
        "over_paced_floor\":%.3f,"
        "\"instructions_per_frame_m\":%s,\"floor_instructions_per_frame_m\":%s,\"instructions_over_floor\":%"
        "s,\"lut\":%s,\"lut_us_per_frame\":%s,\"lut_wall_us_per_frame\":%s}\n",
        o.fps, delivered, percentile(intervals, 0.50), percentile(intervals, 0.99), cpuPerFrame, peakRss,
        rssEnd - rssAfterWarmup, times.size(), static_cast<long long>(logQueueMax),
        o.baseline ? "fixed-sleep" : "deadline", o.loop ? "true" : "false", playedSeconds, read.cpuMs,
        cpuPerFrame - read.cpuMs, frames > 0 ? duration<double, std::milli>(boardCpu).count() / frames : 0.0,
        board.realtime() ? "true" : "false", sink.shown, board.framingErrors(),
        o.pattern                             ? "pattern"
        : o.decoder == Media::Decoder::Native ? "native"
                                              : "opencv",
        floorOne, floorBefore.cpuMs, floorAfter.cpuMs, floorAuto.cpuMs,
        floorOne > 0.0 ? cpuPerFrame / floorOne : 0.0, decoderThreads, decoderThreadsAtOpen, firstFrameMs,
        floorPaced.cpuMs, floorPaced.cpuMs > 0.0 ? cpuPerFrame / floorPaced.cpuMs : 0.0,
        jsonNumber(millions(instructionsPerFrame), 2).constData(),
        jsonNumber(millions(floorInstructions), 2).constData(),
        jsonNumber(instructionsPerFrame && floorInstructions
                       ? std::optional<double>(*instructionsPerFrame / *floorInstructions)
                       : std::nullopt,
                   3)
            .constData(),
        lutJson.constData(),
        jsonNumber(timedLut ? std::optional<double>(timedLut->cpuUsPerFrame()) : std::nullopt, 2).constData(),
        jsonNumber(timedLut ? std::optional<double>(timedLut->wallUsPerFrame()) : std::nullopt, 2)
            .constData());
    return 0;
}
