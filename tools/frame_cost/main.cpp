// What one frame of a video costs its frame source, decoding and making the panel's image, beside
// decoding alone: CPU time, and instructions where the kernel counts them. Instructions are what
// stays repeatable on a shared machine; where there is no hardware counter (a virtual machine),
// run it under callgrind, which counts only inside countedFrames (see README.md).
//
//   vexora-frame-cost --video F [--frames N] [--skip N] [--phase read|floor] [--decoder native|opencv]
//                     [--decoder-threads N]

#include "decode_floor.h"
#include "frame_source.h"
#include "native_decoder.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <opencv2/core.hpp>

#include <chrono>
#include <cstdio>
#include <functional>

namespace {

constexpr int kUsageError = 2;
constexpr int kCannotOpen = 1;
constexpr int kPlaybackFps = 60; // what the decoder's thread choice would be asked for

long long runFrames(long long frames, const std::function<bool()> &next, const std::function<bool()> &rewind)
{
    long long done = 0;
    while (done < frames) {
        if (!next()) {
            if (done == 0 || !rewind())
                break;
            continue;
        }
        ++done;
    }
    return done;
}

// The frames counted, in one call of their own, so that callgrind's --toggle-collect takes exactly them.
__attribute__((noinline)) long long countedFrames(long long frames, const std::function<bool()> &next,
                                                  const std::function<bool()> &rewind)
{
    return runFrames(frames, next, rewind);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "CPU and instructions per frame of a video's frame source (read) or of its decoding alone (floor).");
    parser.addHelpOption();
    const QCommandLineOption video("video", "The video file.", "file");
    const QCommandLineOption frames("frames", "Frames counted (default 300).", "n", "300");
    const QCommandLineOption skip("skip", "Frames read first and not counted (default 30).", "n", "30");
    const QCommandLineOption phase("phase", "read (decode and the panel's image) or floor (decode alone).",
                                   "phase", "read");
    const QCommandLineOption decoder("decoder", "native or opencv (read only).", "name", "native");
    const QCommandLineOption threads("decoder-threads", "Decoder threads (default 1; 0: automatic).", "n",
                                     "1");
    parser.addOptions({video, frames, skip, phase, decoder, threads});
    parser.process(app);
    bool framesOk = false;
    bool skipOk = false;
    bool threadsOk = false;
    const long long counted = parser.value(frames).toLongLong(&framesOk);
    const long long skipped = parser.value(skip).toLongLong(&skipOk);
    const int threadCount = parser.value(threads).toInt(&threadsOk);
    const QString phaseName = parser.value(phase);
    const QString decoderName = parser.value(decoder);
    if (!parser.isSet(video) || !framesOk || counted < 1 || !skipOk || skipped < 0 || !threadsOk ||
        threadCount < 0 || (phaseName != "read" && phaseName != "floor") ||
        (decoderName != "native" && decoderName != "opencv") ||
        (phaseName == "floor" && decoderName != "native")) {
        std::fprintf(stderr, "%s\n", qPrintable(parser.helpText()));
        return kUsageError;
    }
    cv::setNumThreads(0); // as the playback runs OpenCV: one thread
    const std::string path = QFileInfo(parser.value(video)).absoluteFilePath().toStdString();
    cv::Mat panel(Media::kPanelSide, Media::kPanelSide, CV_8UC1);
    std::unique_ptr<Media::FrameSource> source;
    Media::NativeDecoder *native = nullptr;
    if (phaseName == "floor") {
        auto decoderOnly = std::make_unique<Media::NativeDecoder>(threadCount, kPlaybackFps);
        native = decoderOnly.get();
        source = std::move(decoderOnly);
    } else {
        source =
            Media::makeFrameSource(decoderName == "native" ? Media::Decoder::Native : Media::Decoder::OpenCv,
                                   kPlaybackFps, threadCount);
    }
    if (source->open(path) != Media::OpenOutcome::Opened) {
        std::fprintf(stderr, "The video cannot be opened: %s\n", path.c_str());
        return kCannotOpen;
    }
    const std::function<bool()> next = [&] { return native ? native->decodeOnly() : source->next(panel); };
    const std::function<bool()> rewind = [&] { return source->rewind(); };
    runFrames(skipped, next, rewind); // the open, the first frames and the self-check stay out
    const InstructionCount instructions;
    const std::chrono::nanoseconds start = processCpu();
    const long long done = countedFrames(counted, next, rewind);
    const std::chrono::nanoseconds cpu = processCpu() - start;
    const std::optional<double> instructionCount = instructions.read();
    if (done == 0) {
        std::fprintf(stderr, "No frame decodes: %s\n", path.c_str());
        return kCannotOpen;
    }
    const double cpuMs = std::chrono::duration<double, std::milli>(cpu).count() / double(done);
    QByteArray instructionsText = "null";
    if (instructionCount)
        instructionsText = QByteArray::number(*instructionCount / double(done) / 1e6, 'f', 3);
    std::printf("{\"phase\":\"%s\",\"decoder\":\"%s\",\"decoder_threads\":%d,\"frames\":%lld,\"cpu_ms_per_"
                "frame\":%.3f,\"instructions_per_frame_m\":%s}\n",
                qPrintable(phaseName), qPrintable(decoderName), source->decoderThreads(), done, cpuMs,
                instructionsText.constData());
    return 0;
}
