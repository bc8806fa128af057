// bench_window_playback: the main window plays a video into an emulated board that lives in this
// process, and the whole process's CPU (its CPU clock, minus the emulated board's thread) is
// reported per delivered frame as one JSON line, beside the single-thread decode floor of the same
// file measured just before and just after in the same process (their mean: a shared machine's
// speed drifts over seconds). With --pattern TEXT in the video's place the pattern window plays
// that temporal pattern instead (no decode floor then), for its rate and intervals beside a video
// of the same length. A benchmark, not a test: run it by hand.

#include "bench_board.h"
#include "bench_json.h"
#include "decode_floor.h"

#include "backend.h"
#include "file_chooser.h"
#include "kelvane.h"
#include "pattern_panel.h"
#include "port_manager.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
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
// How long the device list may take to show the board.
constexpr int kListWait = 10000;
// How long the chosen video's open may take (a 4K file beside a loaded machine takes about 1 s).
constexpr int kOpenWait = 60000;
// No frame for this many periods before the window closed: the clip had ended.
constexpr double kEndedAfterPeriods = 3.0;

template <typename T> T *child(QWidget &w, const char *name)
{
    return w.findChild<T *>(QString::fromLatin1(name));
}

// The gaps between frames at the board, in ms, sorted; the p-th fraction of them.
double percentileMs(std::vector<double> gaps, double p)
{
    if (gaps.empty())
        return 0.0;
    std::sort(gaps.begin(), gaps.end());
    return gaps[size_t(std::llround(p * double(gaps.size() - 1)))];
}

// A JSON number, or null where there is none.
QByteArray number(double value, bool known)
{
    return known ? QByteArray::number(value, 'f', 2) : QByteArray("null");
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool pattern = args.value(1) == QLatin1String("--pattern");
    const int at = pattern ? 2 : 1; // where VIDEO or the pattern's text is
    bool secondsRead = false;
    bool fpsRead = false;
    const double seconds = args.value(at + 1).toDouble(&secondsRead);
    const int fpsValue = args.value(at + 2, QStringLiteral("60")).toInt(&fpsRead);
    // The figures are per second and per frame: a window or a rate that is not a positive number
    // would make them meaningless.
    if (args.size() < at + 2 || !secondsRead || !(seconds > 0.0) || !fpsRead || fpsValue < 1) {
        std::fprintf(stderr, "usage: bench_window_playback VIDEO|--pattern TEXT SECONDS [FPS]\n"
                             "  SECONDS: more than 0; FPS: a whole number, 1 or more (default 60)\n");
        return 2;
    }
    const QString video = pattern ? args[at] : QFileInfo(args[at]).absoluteFilePath();
    const QString fps = QString::number(fpsValue);
    // The window would say so in a box that nobody here closes.
    if (!pattern && !QFileInfo(video).isReadable()) {
        std::fprintf(stderr, "bench_window_playback: cannot read %s\n", qPrintable(video));
        return 2;
    }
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
    const double floorBefore = pattern ? 0.0 : floorCostPerFrame(video, 1, floorFrames).cpuMs;
    int frames = 0;
    BenchBoard::Clock::time_point windowStart;
    BenchBoard::Clock::time_point windowEnd;
    BenchBoard::Clock::time_point lastFrame;
    double cpu = 0.0;
    double boardCpu = 0.0;
    double chooseMs = 0.0;        // the video's choice, from the click to its open's end
    double chooseBlockedMs = 0.0; // from the click to its return: the GUI thread held by the choice
    double firstFrameMs = -1.0;   // from the "Start" click to the first frame at the board
    std::vector<double> gaps;     // between the frames of the measuring window, ms
    {
        Kelvane window;
        window.show();
        if (pattern) {
            // The pattern window asks the session for the board: opened as the operator opens it.
            auto *list = child<QComboBox>(window, "devicecomboBox");
            window.refreshTimer().start(0);
            if (!QTest::qWaitFor([&] { return list->findText(serial) >= 0; }, kListWait))
                return 1;
            list->setCurrentIndex(list->findText(serial));
            child<QPushButton>(window, "openButton")->click();
            if (child<QPushButton>(window, "openButton")->text() != QLatin1String("CLOSE"))
                return 1;
        } else if (!PortManager::instance()->openDevice(serial)) {
            return 1;
        }
        // A video starts with "Start", a pattern with the pattern window's "Pattern ON"; either
        // button ends it again.
        QPushButton *startStop = nullptr;
        child<QLineEdit>(window, "lineEdit_fps")->setText(fps);
        if (pattern) {
            child<QPushButton>(window, "pushButton_patterns")->click();
            auto *panel = window.findChild<PatternPanel *>();
            panel->setText(video);
            // A text that does not parse is said under the field.
            const QString error = child<QLabel>(*panel, "label_patternError")->text();
            if (!error.isEmpty()) {
                std::fprintf(stderr, "pattern: %s\n", qPrintable(error));
                return 2;
            }
            startStop = child<QPushButton>(*panel, "pushButton_pattern");
        } else {
            FileChooser::setChooser(
                [video](QWidget *, const QString &, const QString &, const QString &) { return video; });
            const BenchBoard::Clock::time_point choosing = BenchBoard::Clock::now();
            child<QPushButton>(window, "pushButton_OpenFile_mp4")->click();
            chooseBlockedMs = duration<double, std::milli>(BenchBoard::Clock::now() - choosing).count();
            // The open goes on off the GUI thread: its end, as the operator sees it.
            if (!QTest::qWaitFor([&] { return !window.videoOpening(); }, kOpenWait)) {
                std::fprintf(stderr, "video: not open after %d ms\n", kOpenWait);
                return 2;
            }
            chooseMs = duration<double, std::milli>(BenchBoard::Clock::now() - choosing).count();
            startStop = child<QPushButton>(window, "startButton");
        }
        const BenchBoard::Clock::time_point pressed = BenchBoard::Clock::now();
        startStop->click();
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
        for (size_t i = std::max<size_t>(framesBefore, 1); i < times.size(); ++i)
            gaps.push_back(duration<double, std::milli>(times[i] - times[i - 1]).count());
        startStop->click();
    }
    board.stop();
    const double windowCpu = frames > 0 ? (cpu - boardCpu) / frames : 0.0;
    const double floorAfter = pattern ? 0.0 : floorCostPerFrame(video, 1, floorFrames).cpuMs;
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
    const bool floor = !pattern;
    std::printf(
        "{\"%s\":%s,\"set_fps\":%d,\"seconds\":%.1f,\"frames\":%d,\"delivered_fps\":%.2f,"
        "\"interval_p50_ms\":%.2f,\"interval_p99_ms\":%.2f,"
        "\"clip_ended_in_window\":%s,\"played_seconds\":%.2f,"
        "\"window_cpu_ms_per_frame\":%.2f,\"window_cpu_percent\":%.1f,\"board_cpu_ms_per_frame\":%.2f,"
        "\"floor_cpu_ms_per_frame\":%s,\"floor_before_ms\":%s,\"floor_after_ms\":%s,"
        "\"window_over_floor\":%s,\"choose_ms\":%s,\"choose_blocked_ms\":%s,\"first_frame_ms\":%.1f}\n",
        pattern ? "pattern" : "video", jsonString(pattern ? video : QFileInfo(video).fileName()).constData(),
        fpsValue, seconds, frames, playedSeconds > 0.0 ? frames / playedSeconds : 0.0,
        percentileMs(gaps, 0.5), percentileMs(gaps, 0.99), clipEnded ? "true" : "false", playedSeconds,
        windowCpu, (cpu - boardCpu) / (seconds * 10.0), frames > 0 ? boardCpu / frames : 0.0,
        number(floorOne, floor).constData(), number(floorBefore, floor).constData(),
        number(floorAfter, floor).constData(),
        number(floorOne > 0.0 ? windowCpu / floorOne : 0.0, floor).constData(),
        number(chooseMs, floor).constData(), number(chooseBlockedMs, floor).constData(), firstFrameMs);
    return 0;
}
