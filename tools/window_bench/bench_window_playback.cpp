// bench_window_playback: the main window plays a video into an emulated board that lives in this
// process, and the whole process's CPU (its CPU clock, minus the emulated board's thread) is
// reported per delivered frame as one JSON line, beside the single-thread decode floor of the same
// file measured just before and just after in the same process (their mean: a shared machine's
// speed drifts over seconds). A benchmark, not a test: run it by hand.

#include "bench_board.h"
#include "decode_floor.h"

#include "backend.h"
#include "file_chooser.h"
#include "kelvane.h"
#include "port_manager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono;

constexpr milliseconds kWarmup{2000};
constexpr long long kFloorFrames = 600;
// No frame for this many periods before the window closed: the clip had ended.
constexpr double kEndedAfterPeriods = 3.0;

template <typename T> T *child(QWidget &w, const char *name)
{
    return w.findChild<T *>(QString::fromLatin1(name));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: bench_window_playback VIDEO SECONDS [FPS]\n");
        return 2;
    }
    const QString video = QFileInfo(args[1]).absoluteFilePath();
    const double seconds = args[2].toDouble();
    const QString fps = args.value(3, QStringLiteral("60"));
    const QString serial = QStringLiteral("WINBENCH%1").arg(::getpid());

    QTemporaryDir work;
    if (!work.isValid() || !QDir::setCurrent(work.path()))
        return 1;
    d2xx::useDefaultBackends();
    BenchBoard board;
    QString error;
    if (!board.start(serial, &error)) {
        std::fprintf(stderr, "board: %s\n", qPrintable(error));
        return 1;
    }

    const long long floorFrames = std::min<long long>(kFloorFrames, std::llround(seconds * fps.toDouble()));
    const double floorBefore = floorCostPerFrame(video, 1, floorFrames).cpuMs;
    int frames = 0;
    BenchBoard::Clock::time_point windowStart;
    BenchBoard::Clock::time_point windowEnd;
    BenchBoard::Clock::time_point lastFrame;
    double cpu = 0.0;
    double boardCpu = 0.0;
    double chooseMs = 0.0;      // the video's choice, from the click to its return
    double firstFrameMs = -1.0; // from the "Start" click to the first frame at the board
    {
        Kelvane window;
        window.show();
        if (!PortManager::instance()->openDevice(serial))
            return 1;
        FileChooser::setChooser(
            [video](QWidget *, const QString &, const QString &, const QString &) { return video; });
        const BenchBoard::Clock::time_point choosing = BenchBoard::Clock::now();
        child<QPushButton>(window, "pushButton_OpenFile_mp4")->click();
        chooseMs = duration<double, std::milli>(BenchBoard::Clock::now() - choosing).count();
        child<QLineEdit>(window, "lineEdit_fps")->setText(fps);
        const BenchBoard::Clock::time_point pressed = BenchBoard::Clock::now();
        child<QPushButton>(window, "startButton")->click();
        QTest::qWait(int(kWarmup.count()));
        const std::vector<BenchBoard::Clock::time_point> first = board.frameTimes();
        if (!first.empty())
            firstFrameMs = duration<double, std::milli>(first.front() - pressed).count();

        const size_t framesBefore = board.frameTimes().size();
        const nanoseconds cpuBefore = processCpu();
        const double boardBefore = duration<double, std::milli>(board.cpuTime()).count();
        windowStart = BenchBoard::Clock::now();
        QTest::qWait(int(seconds * 1000));
        windowEnd = BenchBoard::Clock::now();
        cpu = duration<double, std::milli>(processCpu() - cpuBefore).count();
        boardCpu = duration<double, std::milli>(board.cpuTime()).count() - boardBefore;
        const std::vector<BenchBoard::Clock::time_point> times = board.frameTimes();
        frames = int(times.size() - std::min(framesBefore, times.size()));
        if (frames > 0)
            lastFrame = times.back();
        child<QPushButton>(window, "startButton")->click();
    }
    board.stop();
    const double windowCpu = frames > 0 ? (cpu - boardCpu) / frames : 0.0;
    const double floorAfter = floorCostPerFrame(video, 1, floorFrames).cpuMs;
    const double floorOne = (floorBefore + floorAfter) / 2.0;
    // A clip that ends inside the window leaves the rest of it idle: the rate over the whole window
    // would read as a slow playback. It is said, and the rate is taken up to the last frame.
    const double period = 1.0 / fps.toDouble();
    const double idleSeconds = frames > 0 ? duration<double>(windowEnd - lastFrame).count() : seconds;
    const bool clipEnded = idleSeconds > kEndedAfterPeriods * period;
    const double playedSeconds =
        clipEnded && frames > 0 ? duration<double>(lastFrame - windowStart).count() + period : seconds;
    if (clipEnded)
        std::fprintf(stderr,
                     "bench_window_playback: the clip ended %.1f s into the %.1f s window; its rate is taken "
                     "over the %.1f s it played (a longer clip measures the whole window)\n",
                     seconds - idleSeconds, seconds, playedSeconds);
    std::printf(
        "{\"video\":\"%s\",\"set_fps\":%s,\"seconds\":%.1f,\"frames\":%d,\"delivered_fps\":%.2f,"
        "\"clip_ended_in_window\":%s,\"played_seconds\":%.2f,"
        "\"window_cpu_ms_per_frame\":%.2f,\"window_cpu_percent\":%.1f,\"board_cpu_ms_per_frame\":%.2f,"
        "\"floor_cpu_ms_per_frame\":%.2f,\"floor_before_ms\":%.2f,\"floor_after_ms\":%.2f,"
        "\"window_over_floor\":%.3f,\"choose_ms\":%.1f,\"first_frame_ms\":%.1f}\n",
        qPrintable(QFileInfo(video).fileName()), qPrintable(fps), seconds, frames,
        playedSeconds > 0.0 ? frames / playedSeconds : 0.0, clipEnded ? "true" : "false", playedSeconds,
        windowCpu, (cpu - boardCpu) / (seconds * 10.0), frames > 0 ? boardCpu / frames : 0.0, floorOne,
        floorBefore, floorAfter, floorOne > 0.0 ? windowCpu / floorOne : 0.0, chooseMs, firstFrameMs);
    return 0;
}
