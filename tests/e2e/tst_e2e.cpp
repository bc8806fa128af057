// The whole tool against real boards: each board a vexora-emulator process started headless in a
// runtime folder of the test's own, the main window in this process, and assertions on what the
// board recorded and what the tool logged.

#include "kelvane.h"

#include "board_folder.h"
#include "device_packet.h"
#include "dialog_answerer.h"
#include "emulator_process.h"
#include "file_chooser.h"
#include "folders.h"
#include "gray_clip.h"
#include "log_file.h"
#include "packet_parser.h"
#include "panel_settings.h"
#include "pattern_panel.h"
#include "timers.h"
#include "widgets.h"

#include <animation.h>
#include <render.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>

#ifndef VEXORA_EMULATOR_PATH
#error "VEXORA_EMULATOR_PATH must name the vexora-emulator executable"
#endif

using namespace std::chrono_literals;
using testsupport::button;
using testsupport::DialogAnswerer;
using testsupport::edit;
using testsupport::logMessages;

namespace {

// Generous against the 500 ms refresh and a loaded two-core machine under the sanitizers: these
// catch a list or a board that never follows, not a slow one.
constexpr std::chrono::milliseconds kListTimeout = 30s;
constexpr std::chrono::milliseconds kBoardTimeout = 30s;
// Timers count whole milliseconds, so a due time may be met up to one millisecond early.
constexpr std::chrono::milliseconds kTimerGrain = 1ms;
// The port manager's write time-out, and room for a loaded machine on top of it.
constexpr std::chrono::milliseconds kWriteTimeout = 1s;
constexpr std::chrono::milliseconds kHangMargin = 5s;
constexpr std::chrono::milliseconds kHeartbeat = 5ms;
// Long enough for the board to have printed the packets it still had in hand.
constexpr int kQuietMs = 300;

const char *const kConnectionClosed = "closed after";
const QByteArray kMark("\xFF\xFE\x0D\x0A", 4);
const QString kMarkLog = QStringLiteral("发送数据 = FFFE0D0A");
const QString kSent = QStringLiteral("数据发送成功");
const QString kSendFailed = QStringLiteral("数据发送失败");
const QString kConfigured = QStringLiteral("串口连接配置成功");
const QString kClosed = QStringLiteral("串口关闭");

// One emulated board, its standard output (one line per packet) and its notices.
using testsupport::Emulator;

// The longest time the GUI event loop went without turning, from a fast timer.
class EventLoopWatch
{
  public:
    EventLoopWatch()
    {
        m_sinceTick.start();
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_sinceTick.restart()); });
        m_timer.start(kHeartbeat);
    }
    // Including a block still under way.
    qint64 longestMs() const { return std::max(m_longest, m_sinceTick.elapsed()); }

  private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_longest = 0;
};

// The actions of the fault table.
enum Action
{
    Set,
    Pattern,
    Picture,
    Video,
};

bool exists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QStringList listed(Kelvane &w)
{
    auto *list = w.findChild<QComboBox *>(QStringLiteral("devicecomboBox"));
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->itemText(i);
    return items;
}

// Waits for the board to be listed and makes it the current entry.
bool select(Kelvane &w, const QString &serial)
{
    if (!QTest::qWaitFor([&] { return listed(w).contains(serial); }, int(kListTimeout.count())))
        return false;
    auto *list = w.findChild<QComboBox *>(QStringLiteral("devicecomboBox"));
    list->setCurrentIndex(list->findText(serial));
    return list->currentText() == serial;
}

// One board and the window that drives it: the emulator started with `emulatorArgs`, every box
// answered, the window shown with the board selected. Torn down window first, the board last.
class Bench
{
  public:
    bool start(const QString &serial, const QStringList &emulatorArgs)
    {
        if (!emu.startBoard(serial, emulatorArgs))
            return false;
        m_window = std::make_unique<Kelvane>();
        m_window->show();
        if (!select(*m_window, serial)) {
            qWarning("board %s was never listed", qPrintable(serial));
            return false;
        }
        return true;
    }
    Kelvane &window() { return *m_window; }
    // The window's teardown closes the board and writes the end of the log.
    void closeWindow() { m_window.reset(); }

    Emulator emu;
    DialogAnswerer boxes;

  private:
    std::unique_ptr<Kelvane> m_window;
};

// Every packet of a recorded stream, in order; a framing error fails the caller's comparison.
QList<DevicePacket::ParsedPacket> recordedPackets(const QString &recordDir, int *framingErrors)
{
    QFile stream(recordDir + QStringLiteral("/stream.bin"));
    if (!stream.open(QIODevice::ReadOnly))
        return {};
    QList<DevicePacket::ParsedPacket> packets;
    *framingErrors = 0;
    DevicePacket::PacketParser parser([&](const DevicePacket::ParsedPacket &p) { packets << p; },
                                      [&](DevicePacket::FramingError, qsizetype) { ++*framingErrors; });
    parser.feed(stream.readAll());
    parser.finish();
    return packets;
}

QList<int> commandsOf(const QList<DevicePacket::ParsedPacket> &packets)
{
    QList<int> commands;
    for (const auto &p : packets)
        commands << p.command;
    return commands;
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void openAndCloseReachTheBoard();
    void settingsReachTheBoard();
    void videoReachesTheBoard();
    void graySweepReachesTheBoard();
    void everyPatternReachesTheBoard();
    void temporalPatternReachesTheBoard_data();
    void temporalPatternReachesTheBoard();
    void linkFaults_data();
    void linkFaults();
    void boardsArriveAndLeave();

  private:
    testsupport::RuntimeFolder m_runtime;
    testsupport::WorkFolder m_work;
};

void TestEndToEnd::initTestCase()
{
    // Before anything touches the board folder: the emulators and the window must meet here, never
    // in the operator's own folder.
    QVERIFY(m_runtime.install());
}

void TestEndToEnd::init()
{
    // The window writes ./config.ini and ./Logs.
    QVERIFY(m_work.enter());
}

void TestEndToEnd::cleanup()
{
    m_work.leave();
}

void TestEndToEnd::openAndCloseReachTheBoard()
{
    const QString serial = QStringLiteral("E2E-REC");
    const QString record = m_work.filePath(QStringLiteral("board"));
    Bench bench;
    QVERIFY(bench.start(serial, {"--record", record}));
    Emulator &emu = bench.emu;
    {
        Kelvane &w = bench.window();
        QPushButton *open = button(w, "openButton");

        open->click();
        QCOMPARE(open->text(), QStringLiteral("CLOSE"));
        QTRY_COMPARE_WITH_TIMEOUT(emu.packetLines(), 1, int(kBoardTimeout.count()));
        open->click();
        QCOMPARE(open->text(), QStringLiteral("OPEN"));
        QTRY_COMPARE_WITH_TIMEOUT(emu.packetLines(), 2, int(kBoardTimeout.count()));
        QTRY_VERIFY_WITH_TIMEOUT(emu.errors().contains(kConnectionClosed), int(kBoardTimeout.count()));
    }
    bench.closeWindow();
    QCOMPARE(bench.boxes.texts(), QStringList());
    QCOMPARE(emu.stop(), 0);

    QFile stream(record + QStringLiteral("/stream.bin"));
    QVERIFY(stream.open(QIODevice::ReadOnly));
    QCOMPARE(stream.readAll().toHex(), (kMark + kMark).toHex());

    QFile tsv(record + QStringLiteral("/packets.tsv"));
    QVERIFY(tsv.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = tsv.readAll().split('\n');
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.last(), QByteArray());
    qint64 previous = -1;
    for (int i = 0; i < 2; ++i) {
        const QList<QByteArray> cells = rows[i].split('\t');
        QCOMPARE(cells.size(), 4);
        bool ok = false;
        const qint64 us = cells[0].toLongLong(&ok);
        QVERIFY2(ok && us > previous, rows[i].constData());
        previous = us;
        QCOMPARE(cells.mid(1), QList<QByteArray>({"fe", "4", "ok"}));
    }

    const QStringList log = logMessages();
    const int opened = log.indexOf(kConfigured);
    QVERIFY2(opened > 0, qPrintable(log.join(QLatin1Char('\n'))));
    QCOMPARE(log.mid(opened + 1, 5), QStringList({kMarkLog, kSent, kMarkLog, kSent, kClosed}));
}

// "Set" with the usual bench values: the board decodes the very volts and frame rate typed.
void TestEndToEnd::settingsReachTheBoard()
{
    const QString serial = QStringLiteral("E2E-SET");
    const QString record = m_work.filePath(QStringLiteral("board"));
    Bench bench;
    QVERIFY(bench.start(serial, {"--record", record}));
    Emulator &emu = bench.emu;
    {
        Kelvane &w = bench.window();
        const std::pair<const char *, const char *> typed[] = {
            {"lineEdit_vss", "-2"}, {"lineEdit_vdd", "2"},  {"lineEdit_von", "12"}, {"lineEdit_voff", "-12"},
            {"lineEdit_grvh", "5"}, {"lineEdit_grvl", "0"}, {"lineEdit_fps", "60"},
        };
        for (const auto &[name, text] : typed)
            edit(w, name)->setText(QString::fromLatin1(text));
        button(w, "openButton")->click();
        button(w, "sendButton")->click();
        button(w, "openButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(emu.packetLines(), 4, int(kBoardTimeout.count()));
    }
    bench.closeWindow();
    QCOMPARE(bench.boxes.texts(), QStringList{QStringLiteral("Settings success!")});
    QCOMPARE(emu.stop(), 0);

    int errors = -1;
    const QList<DevicePacket::ParsedPacket> packets = recordedPackets(record, &errors);
    QCOMPARE(errors, 0);
    QCOMPARE(commandsOf(packets), QList<int>({DevicePacket::ConnectionMark, DevicePacket::VoltageTable,
                                              DevicePacket::Timing, DevicePacket::ConnectionMark}));

    const std::optional<DevicePacket::VoltageSettings> volts =
        DevicePacket::decodeVoltageTables(packets[1].bytes);
    QVERIFY(volts);
    const double expected[] = {-2, 2, -12, 12, -12, 12, 0}; // Vss, Vdd, Voff, Von, Voff, Von, 0 V
    for (int k = 0; k < DevicePacket::kVoltageWords; ++k)
        QVERIFY2(std::abs(volts->volts[k] - expected[k]) < 0.01,
                 qPrintable(QString::number(volts->volts[k])));
    for (const DevicePacket::GrayTable &table : volts->tables) {
        QVERIFY(table.linear);
        QVERIFY(std::abs(table.high - 5) < 0.01 && std::abs(table.low) < 0.01);
    }
    const std::optional<DevicePacket::TimingSettings> timing = DevicePacket::decodeTiming(packets[2].bytes);
    QVERIFY(timing);
    QVERIFY(timing->consistent);
    QCOMPARE(qRound(timing->fps), 60);
}

// A clip played to its end: start mark, one video frame per clip frame with its gray level, stop mark.
void TestEndToEnd::videoReachesTheBoard()
{
    const QString serial = QStringLiteral("E2E-VID");
    const QString record = m_work.filePath(QStringLiteral("board"));
    const QString clip = m_work.filePath(QStringLiteral("clip.mp4"));
    const QList<int> grays{30, 90, 150, 210};
    QVERIFY(testsupport::writeGrayClip(clip, {grays.begin(), grays.end()}));
    Bench bench;
    QVERIFY(bench.start(serial, {"--record", record}));
    Emulator &emu = bench.emu;
    {
        Kelvane &w = bench.window();
        edit(w, "lineEdit_fps")->setText(QStringLiteral("30"));
        FileChooser::setChooser(
            [clip](QWidget *, const QString &, const QString &, const QString &) { return clip; });
        button(w, "pushButton_OpenFile_mp4")->click();
        FileChooser::setChooser({});
        QVERIFY(testsupport::waitForVideoOpen(w));
        button(w, "openButton")->click();
        QPushButton *start = button(w, "startButton");
        start->click();
        QCOMPARE(start->text(), QStringLiteral("Stop"));
        // The end of the clip returns the window to idle by itself.
        QTRY_COMPARE_WITH_TIMEOUT(start->text(), QStringLiteral("Start"), int(kBoardTimeout.count()));
        button(w, "openButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(emu.packetLines(), grays.size() + 4, int(kBoardTimeout.count()));
    }
    bench.closeWindow();
    QCOMPARE(bench.boxes.texts(), QStringList());
    QCOMPARE(emu.stop(), 0);

    int errors = -1;
    const QList<DevicePacket::ParsedPacket> packets = recordedPackets(record, &errors);
    QCOMPARE(errors, 0);
    QList<int> expected{DevicePacket::ConnectionMark, DevicePacket::OutputStart};
    for (int i = 0; i < grays.size(); ++i)
        expected << DevicePacket::VideoFrame;
    expected << DevicePacket::OutputStop << DevicePacket::ConnectionMark;
    QCOMPARE(commandsOf(packets), expected);
    for (int i = 0; i < grays.size(); ++i) {
        const QByteArray &frame = packets[2 + i].bytes;
        QCOMPARE(frame.size(), DevicePacket::packetLength(DevicePacket::kFramePayload));
        // The centre pixel: a zero byte, then the gray level, give or take the codec.
        const int centre =
            (DevicePacket::kFrameSide / 2 * DevicePacket::kFrameSide + DevicePacket::kFrameSide / 2);
        QCOMPARE(int(uchar(frame[2 + centre * 2])), 0);
        QVERIFY2(std::abs(int(uchar(frame[3 + centre * 2])) - grays[i]) <= 6,
                 qPrintable(QString::number(uchar(frame[3 + centre * 2]))));
    }
}

// A gray sweep of three levels from the pattern panel: three still frames, each the full field of
// its level by the board's checksum, one dwell apart at the board.
void TestEndToEnd::graySweepReachesTheBoard()
{
    constexpr std::chrono::milliseconds kDwell = 500ms;
    const QList<int> levels{10, 130, 250};
    Bench bench;
    QVERIFY(bench.start(QStringLiteral("E2E-SWEEP"), {}));
    // The emulator's clock started before it said it was listening, so before this moment.
    const auto emulatorStartedBy = std::chrono::steady_clock::now();
    Emulator &emu = bench.emu;
    std::chrono::steady_clock::time_point sweepClicked;
    {
        Kelvane &w = bench.window();
        button(w, "openButton")->click();
        button(w, "pushButton_patterns")->click();
        auto *panel = w.findChild<PatternPanel *>();
        QVERIFY(panel && panel->isVisible());
        testsupport::child<QSpinBox>(*panel, "spinBox_sweepFrom")->setValue(levels[0]);
        testsupport::child<QSpinBox>(*panel, "spinBox_sweepTo")->setValue(levels[2]);
        testsupport::child<QSpinBox>(*panel, "spinBox_sweepStep")->setValue(levels[1] - levels[0]);
        testsupport::child<QDoubleSpinBox>(*panel, "doubleSpinBox_sweepDwell")
            ->setValue(kDwell.count() / 1000.0);
        sweepClicked = std::chrono::steady_clock::now();
        button(*panel, "pushButton_graySweep")->click();
        auto *progress = testsupport::child<QLabel>(*panel, "label_sweepProgress");
        QTRY_VERIFY_WITH_TIMEOUT(progress->text().startsWith(QStringLiteral("Done: 3 items shown")),
                                 int((kBoardTimeout + 3 * kDwell).count()));
        // A slow machine only makes the run longer: it never ends before the last item's dwell.
        const auto ran = std::chrono::steady_clock::now() - sweepClicked;
        QVERIFY2(ran >= levels.size() * kDwell - kTimerGrain,
                 qPrintable(QStringLiteral("done after %1 ms")
                                .arg(std::chrono::duration<double, std::milli>(ran).count())));
        // The last level stays on the panel until the operator takes it off.
        QPushButton *onOff = button(*panel, "pushButton_pattern");
        QCOMPARE(onOff->text(), QStringLiteral("Pattern OFF"));
        onOff->click();
        QCOMPARE(onOff->text(), QStringLiteral("Pattern ON"));
        QTRY_COMPARE_WITH_TIMEOUT(emu.packetLines(), 6, int(kBoardTimeout.count()));
    }
    bench.closeWindow();
    QCOMPARE(bench.boxes.texts(), QStringList());
    QCOMPARE(emu.stop(), 0);

    // "<us> <cmd> <len> ok[ crc32=<hex>]"
    const QList<QByteArray> lines = emu.lines();
    QList<QByteArray> commands;
    QList<qint64> frameUs;
    QList<QByteArray> checksums;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> f = line.split(' ');
        QVERIFY2(f.size() >= 4 && f[3] == "ok", line.constData());
        commands << f[1];
        if (f[1] == "04") {
            QCOMPARE(f.size(), 5);
            frameUs << f[0].toLongLong();
            checksums << f[4];
        }
    }
    QCOMPARE(commands, (QList<QByteArray>{"fe", "aa", "04", "04", "04", "fd"}));
    for (int i = 0; i < levels.size(); ++i) {
        const Patterns::Pattern gray = Patterns::withLevel(Patterns::Pattern{}, levels[i]);
        QCOMPARE(checksums[i],
                 "crc32=" +
                     Patterns::checksumText(Patterns::frameChecksum(Patterns::render(gray))).toLatin1());
    }
    // Each level is held: level n reaches the board no sooner than n dwells after the click. The
    // emulator's clock started before emulatorStartedBy, so on that clock the click came no sooner
    // than this. Load delays frames, never advances them, so no upper bound is checked.
    const auto clickedOnEmulatorClock = sweepClicked - emulatorStartedBy;
    for (int i = 0; i < frameUs.size(); ++i) {
        const std::chrono::microseconds earliest = std::chrono::duration_cast<std::chrono::microseconds>(
            clickedOnEmulatorClock + i * kDwell - kTimerGrain);
        QVERIFY2(frameUs[i] >= earliest.count(),
                 qPrintable(QStringLiteral("level %1 at %2 us, due no sooner than %3 us")
                                .arg(levels[i])
                                .arg(frameUs[i])
                                .arg(earliest.count())));
    }
}

// A cycle through one example of every form: the board shows each as the library renders it.
void TestEndToEnd::everyPatternReachesTheBoard()
{
    // Every still form; the temporal ones play at a frame rate, never as a cycle's still.
    QStringList examples;
    for (const Patterns::Form &form : Patterns::forms())
        if (!Patterns::isTemporal(*Patterns::parse(QLatin1String(form.example)).pattern))
            examples << QLatin1String(form.example);
    Bench bench;
    QVERIFY(bench.start(QStringLiteral("E2E-CYCLE"), {}));
    Emulator &emu = bench.emu;
    {
        Kelvane &w = bench.window();
        button(w, "openButton")->click();
        button(w, "pushButton_patterns")->click();
        auto *panel = w.findChild<PatternPanel *>();
        QVERIFY(panel);
        edit(*panel, "lineEdit_cycle")->setText(examples.join(QStringLiteral(", ")));
        testsupport::child<QDoubleSpinBox>(*panel, "doubleSpinBox_cycleDwell")->setValue(0.05);
        testsupport::child<QSpinBox>(*panel, "spinBox_cycleRepeats")->setValue(1);
        button(*panel, "pushButton_cycle")->click();
        QTRY_COMPARE_WITH_TIMEOUT(emu.packetLines(), examples.size() + 2, int(kBoardTimeout.count()));
    }
    bench.closeWindow();
    QCOMPARE(bench.boxes.texts(), QStringList());
    QCOMPARE(emu.stop(), 0);

    // The mark and the output start, the frames, then the window's close ends the last pattern
    // the normal way: output stop and mark.
    const QList<QByteArray> all = emu.lines();
    QCOMPARE(all.size(), examples.size() + 4);
    QVERIFY(all[all.size() - 2].contains(" fd 4 ok") && all.last().contains(" fe 4 ok"));
    const QList<QByteArray> lines = all.mid(2, examples.size());
    for (int i = 0; i < examples.size(); ++i) {
        const cv::Mat image = Patterns::render(*Patterns::parse(examples[i]).pattern);
        const QByteArray expected =
            "crc32=" + Patterns::checksumText(Patterns::frameChecksum(image)).toLatin1();
        QVERIFY2(lines[i].endsWith(" 04 259204 ok " + expected), qPrintable(examples[i] + ": " + lines[i]));
    }
}

// How a played pattern is ended from the window.
enum class PlayEnd
{
    PanelStop,  // the pattern window's "Stop"
    PatternOff, // "Pattern OFF"
    Close,      // "CLOSE"
};

void TestEndToEnd::temporalPatternReachesTheBoard_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<PlayEnd>("end");
    QTest::newRow("alternate, Stop") << QStringLiteral("alternate:0:255:2") << PlayEnd::PanelStop;
    QTest::newRow("movingbar, Pattern OFF") << QStringLiteral("movingbar:8:4:255:0") << PlayEnd::PatternOff;
    QTest::newRow("scroll of a still form, CLOSE") << QStringLiteral("scroll:ramp:h:-3:1") << PlayEnd::Close;
}

// A temporal pattern played from the pattern window at the FPS field's 60 fps: every frame the
// board received is frame n of the rule for its index n, none skipped or repeated; the window says
// what plays, its preview shows frames the board took, and each way of ending it ends as a video's.
void TestEndToEnd::temporalPatternReachesTheBoard()
{
    QFETCH(QString, form);
    QFETCH(PlayEnd, end);
    // Enough frames to cross several of the rule's periods, and to have had previews.
    constexpr int kAtLeast = 40;
    const Patterns::Animation animation(*Patterns::parse(form).pattern);
    auto crcText = [](const cv::Mat &image) {
        return Patterns::checksumText(Patterns::frameChecksum(image)).toLatin1();
    };
    Bench bench;
    QVERIFY(bench.start(QStringLiteral("E2E-PLAY"), {}));
    Emulator &emu = bench.emu;
    QByteArray previewCrc;
    QString stoppedLine;
    {
        Kelvane &w = bench.window();
        edit(w, "lineEdit_fps")->setText(QStringLiteral("60"));
        button(w, "openButton")->click();
        button(w, "pushButton_patterns")->click();
        auto *panel = w.findChild<PatternPanel *>();
        QVERIFY(panel);
        QLineEdit *text = edit(*panel, "lineEdit_pattern");
        text->setText(form);
        QTest::keyClick(text, Qt::Key_Return);
        QPushButton *onOff = button(*panel, "pushButton_pattern");
        QPushButton *stop = button(*panel, "pushButton_sweepStop");
        onOff->click();
        QCOMPARE(onOff->text(), QStringLiteral("Pattern OFF"));
        QVERIFY(onOff->isEnabled());
        QVERIFY(stop->isEnabled());
        // A pattern is on: the four output controls wait, as for a still pattern.
        for (const char *name :
             {"sendButton", "pushButton_OpenFile_jpg", "pushButton_OpenFile_mp4", "startButton"})
            QVERIFY2(!button(w, name)->isEnabled(), name);
        QCOMPARE(button(w, "startButton")->text(), QStringLiteral("Start"));
        QTRY_VERIFY_WITH_TIMEOUT(emu.packetLines() >= 2 + kAtLeast, int(kBoardTimeout.count()));
        auto *status = w.findChild<StatusLine *>();
        QTRY_VERIFY_WITH_TIMEOUT(status->text().contains(QStringLiteral("fps delivered")),
                                 int(kBoardTimeout.count()));
        QVERIFY2(status->text().contains(QStringLiteral("Panel: pattern %1 frame ").arg(form)),
                 qPrintable(status->text()));
        auto *progress = testsupport::child<QLabel>(*panel, "label_sweepProgress");
        QVERIFY2(progress->text().startsWith(QStringLiteral("Playing %1 at 60 fps").arg(form)),
                 qPrintable(progress->text()));

        switch (end) {
        case PlayEnd::PanelStop:
            stop->click();
            break;
        case PlayEnd::PatternOff:
            onOff->click();
            break;
        case PlayEnd::Close:
            button(w, "openButton")->click();
            QCOMPARE(button(w, "openButton")->text(), QStringLiteral("OPEN"));
            break;
        }
        QCOMPARE(onOff->text(), QStringLiteral("Pattern ON"));
        QVERIFY(!stop->isEnabled());
        QVERIFY(button(w, "pushButton_OpenFile_mp4")->isEnabled());
        QVERIFY(status->text().contains(QStringLiteral("Panel: idle")));
        stoppedLine = progress->text();
        const QImage preview = testsupport::previewImage(w).convertToFormat(QImage::Format_Grayscale8);
        QCOMPARE(preview.size(), QSize(360, 360));
        cv::Mat gray(360, 360, CV_8UC1);
        for (int y = 0; y < 360; ++y)
            std::copy_n(preview.constScanLine(y), 360, gray.ptr<uchar>(y));
        previewCrc = crcText(gray);
    }
    bench.closeWindow();
    QCOMPARE(bench.boxes.texts(), QStringList());
    QCOMPARE(emu.stop(), 0);

    // "<us> <cmd> <len> ok[ crc32=<hex>]": mark, output start, the frames, output stop; "CLOSE"
    // then sends the mark, while the window's teardown leaves an idle board without a packet.
    const QList<QByteArray> lines = emu.lines();
    const qsizetype tail = end == PlayEnd::Close ? 2 : 1;
    QVERIFY(lines.size() >= 2 + kAtLeast + tail);
    QVERIFY2(lines[0].contains(" fe 4 ok") && lines[1].contains(" aa 4 ok"), lines[1].constData());
    QVERIFY2(lines[lines.size() - tail].contains(" fd 4 ok"), lines[lines.size() - tail].constData());
    if (end == PlayEnd::Close)
        QVERIFY2(lines.last().contains(" fe 4 ok"), lines.last().constData());
    const QList<QByteArray> frames = lines.mid(2, lines.size() - 2 - tail);
    QSet<QByteArray> sent;
    for (int n = 0; n < frames.size(); ++n) {
        const QByteArray expected = crcText(animation.render(n));
        QVERIFY2(frames[n].endsWith(" 00 259204 ok crc32=" + expected),
                 qPrintable(QStringLiteral("frame %1: %2").arg(n).arg(QString::fromLatin1(frames[n]))));
        sent.insert(expected);
    }
    // The window counted what the board took; the preview is one of those frames.
    QCOMPARE(stoppedLine, QStringLiteral("Stopped %1 after %2 frames.").arg(form).arg(frames.size()));
    QVERIFY2(sent.contains(previewCrc), previewCrc.constData());
}

void TestEndToEnd::linkFaults_data()
{
    QTest::addColumn<QStringList>("emulatorArgs");
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("killAfterOpen");  // killed before the action, or during playback
    QTest::addColumn<QList<int>>("received"); // the commands the board took, in order
    QTest::addColumn<bool>("moreFrames");     // ... followed by any number of video frames
    QTest::addColumn<QString>("box");         // the one box, as a regular expression
    QTest::addColumn<QString>("shown");       // the status line's board part: "open", "lost" or "closed"

    using namespace DevicePacket;
    const QStringList stall{"--fault", "stall"};
    const auto dropAfter = [](int n) {
        return QStringList{"--fault", QStringLiteral("disconnect-after:%1").arg(n)};
    };
    const QString saved = QStringLiteral(" The fields were saved to \\./config\\.ini\\.");
    const QString lostAt = QStringLiteral("^Board %1 was lost\\. ");
    // A board that is there but too slow: the link is closed for the cut packet, not for a loss.
    const QString tooSlow =
        QStringLiteral("^Board %1 did not take %2 within the write time-out, so the link "
                       "was closed to keep a torn frame off the panel\\.\nOpen it again\\.$");
    const QString timeOut = QStringLiteral("\\(time-out\\)\\.");
    const QString shownOpen = QStringLiteral("open");
    const QString shownLost = QStringLiteral("lost");
    // Closed for a packet it did not take in time: there, and not called lost.
    const QString shownClosed = QStringLiteral("closed");
    const QString gone = QStringLiteral("\\(board gone\\)\\.");
    const QList<int> mark{ConnectionMark};
    const QList<int> markStart{ConnectionMark, OutputStart};
    const QList<int> threeFrames{ConnectionMark, OutputStart, VideoFrame, VideoFrame, VideoFrame};

    // A stalled board takes nothing, not even the connection mark: OPEN closes it again with a box
    // of its own and the caption stays "OPEN". The action after it finds no board at once: "Set"
    // and the patterns say so, a picture or video previews as with no board at all.
    const QString markNotTaken =
        QStringLiteral("^Board %1 did not take the connection mark within the write time-out, so it was "
                       "closed again\\.\nOpen it again once it answers\\.$");
    const QString notConnected = QStringLiteral("^device not connected$");
    QTest::newRow("stall, Set") << stall << int(Set) << false << QList<int>() << false << notConnected
                                << shownClosed;
    QTest::newRow("stall, pattern") << stall << int(Pattern) << false << QList<int>() << false << notConnected
                                    << shownClosed;
    QTest::newRow("stall, picture") << stall << int(Picture) << false << QList<int>() << false << markNotTaken
                                    << shownClosed;
    QTest::newRow("stall, video") << stall << int(Video) << false << QList<int>() << false << markNotTaken
                                  << shownClosed;

    // The board hangs up after N packets: the next one finds it gone.
    QTest::newRow("disconnect, Set") << dropAfter(2) << int(Set) << false
                                     << QList<int>{ConnectionMark, VoltageTable} << false
                                     << lostAt + "The board did not take the timing packet " + gone + saved
                                     << shownLost;
    QTest::newRow("disconnect, pattern")
        << dropAfter(2) << int(Pattern) << false << markStart << false
        << lostAt + "The board did not take the still frame packet " + gone << shownLost;
    QTest::newRow("disconnect, picture")
        << dropAfter(2) << int(Picture) << false << markStart << false
        << lostAt + "The board did not take the still frame packet " + gone << shownLost;
    QTest::newRow("disconnect, video")
        << dropAfter(5) << int(Video) << false << threeFrames << false
        << lostAt + "Playback ended at frame 4: the board did not take it " + gone << shownLost;

    // Slower than one frame per write time-out: the first frame is not taken in time, so the
    // output ends there and the link is closed; the board still gets that frame whole, never a
    // torn one with another packet behind it.
    const QStringList slow{"--fault", "slow:100000"};
    QTest::newRow("slow, pattern") << slow << int(Pattern) << false
                                   << QList<int>{ConnectionMark, OutputStart, StillFrame} << false
                                   << tooSlow.arg("%1", "the still frame packet") << shownClosed;
    QTest::newRow("slow, video") << slow << int(Video) << false
                                 << QList<int>{ConnectionMark, OutputStart, VideoFrame} << false
                                 << tooSlow.arg("%1", "frame 1") << shownClosed;

    // The emulator killed outright: the first packet after it finds the board gone.
    QTest::newRow("killed, Set") << QStringList() << int(Set) << true << mark << false
                                 << lostAt + "The board did not take the voltage table packet " + gone + saved
                                 << shownLost;
    QTest::newRow("killed, pattern") << QStringList() << int(Pattern) << true << mark << false
                                     << lostAt + "The board did not take the output start packet " + gone
                                     << shownLost;
    QTest::newRow("killed, picture") << QStringList() << int(Picture) << true << mark << false
                                     << lostAt + "The board did not take the output start packet " + gone
                                     << shownLost;
    QTest::newRow("killed, video") << QStringList() << int(Video) << true
                                   << QList<int>{ConnectionMark, OutputStart, VideoFrame, VideoFrame} << true
                                   << lostAt + "Playback ended at frame \\d+: the board did not take it " +
                                          gone
                                   << shownLost;
}

// Each fault crossed with each action: what the board took, the one box, the controls left in a
// state that matches the board, the window never held for longer than one write time-out, and the
// board opened and played again once a sound one of that serial is back.
void TestEndToEnd::linkFaults()
{
    QFETCH(QStringList, emulatorArgs);
    QFETCH(int, action);
    QFETCH(bool, killAfterOpen);
    QFETCH(QList<int>, received);
    QFETCH(bool, moreFrames);
    QFETCH(QString, box);
    QFETCH(QString, shown);
    const bool lost = shown != QLatin1String("open"); // the link was closed

    const QString serial = QStringLiteral("E2E-FAULT");
    const QString clip = m_work.filePath(QStringLiteral("clip.mp4"));
    const QString picture = m_work.filePath(QStringLiteral("picture.jpg"));
    QVERIFY(testsupport::writeGrayClip(clip, std::vector<int>(8, 100)));
    QVERIFY(cv::imwrite(picture.toStdString(), cv::Mat(48, 64, CV_8UC3, cv::Scalar(40, 80, 120))));
    FileChooser::setChooser([&](QWidget *, const QString &, const QString &, const QString &filter) {
        return filter.contains(QLatin1String("jpg")) ? picture : clip;
    });
    const auto chooserReset = qScopeGuard([] { FileChooser::setChooser({}); });

    Bench bench;
    QVERIFY(bench.start(serial, emulatorArgs));
    Emulator &emu = bench.emu;
    Kelvane &w = bench.window();
    QPushButton *open = button(w, "openButton");
    QPushButton *start = button(w, "startButton");
    edit(w, "lineEdit_fps")->setText(QStringLiteral("30"));
    w.findChild<QCheckBox *>(QStringLiteral("loopcheckBox"))->setChecked(true);
    if (action == Picture)
        button(w, "pushButton_OpenFile_jpg")->click();
    if (action == Video) {
        button(w, "pushButton_OpenFile_mp4")->click();
        QVERIFY(testsupport::waitForVideoOpen(w));
    }
    const bool stalled = emulatorArgs == QStringList{"--fault", "stall"};
    const QString timedOutBoard = QStringLiteral("Board: closed %1 after a write time-out").arg(serial);
    // From OPEN to the end of the fault: the window never turns its loop less often than this.
    EventLoopWatch watch;
    open->click();
    if (stalled) {
        // Closed again at once, and said so once.
        QCOMPARE(open->text(), QStringLiteral("OPEN"));
        QCOMPARE(bench.boxes.seen.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^Board %1 did not take the connection mark within the "
                                                   "write time-out, so it was closed again\\.\n")
                                        .arg(serial))
                     .match(bench.boxes.texts().first())
                     .hasMatch(),
                 qPrintable(bench.boxes.texts().first()));
        QVERIFY2(w.findChild<StatusLine *>()->text().startsWith(timedOutBoard),
                 qPrintable(w.findChild<StatusLine *>()->text()));
    } else {
        QCOMPARE(open->text(), QStringLiteral("CLOSE"));
    }
    if (emulatorArgs.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(emu.packetLines(), 1, int(kBoardTimeout.count()));
    if (killAfterOpen && action != Video)
        emu.kill();

    switch (action) {
    case Set:
        button(w, "sendButton")->click();
        break;
    case Pattern:
        button(w, "pushButton_brightness")->click();
        break;
    default:
        start->click();
        break;
    }
    if (killAfterOpen && action == Video) {
        QTRY_VERIFY_WITH_TIMEOUT(emu.packetLines() >= 4, int(kBoardTimeout.count()));
        emu.kill();
    }
    // OPEN said so of a stalled board; with no board, a picture or video only previews (no box),
    // and its "Stop" ends that.
    const bool previewOnly = stalled && (action == Picture || action == Video);
    const int boxes = stalled && !previewOnly ? 2 : 1;
    if (previewOnly) {
        QCOMPARE(start->text(), QStringLiteral("Stop"));
        QVERIFY(testsupport::waitForTimeout(w.startGuardTimer()));
        start->click();
    }
    QTRY_COMPARE_WITH_TIMEOUT(bench.boxes.seen.size(), boxes, int(kBoardTimeout.count()));

    // The one statement, and controls that say what the board is really in: nothing on the panel.
    const QString text = bench.boxes.texts().last();
    const QString pattern = box.contains(QLatin1String("%1")) ? box.arg(serial) : box;
    QVERIFY2(QRegularExpression(pattern).match(text).hasMatch(), qPrintable(text));
    QCOMPARE(bench.boxes.seen.last().title, QStringLiteral("error"));
    QCOMPARE(open->text(), lost ? QStringLiteral("OPEN") : QStringLiteral("CLOSE"));
    QCOMPARE(button(w, "pushButton_brightness")->text(), QStringLiteral("All ON"));
    QCOMPARE(start->text(), QStringLiteral("Start"));
    for (const char *name : {"sendButton", "pushButton_brightness", "pushButton_chessboard", "startButton"})
        QVERIFY2(button(w, name)->isEnabled(), name);
    const QString status = w.findChild<StatusLine *>()->text();
    const QString board =
        shown == QLatin1String("closed") ? timedOutBoard : "Board: " + shown + QLatin1Char(' ') + serial;
    QVERIFY2(status.startsWith(board + " | Panel: idle"), qPrintable(status));

    // What the board took: the headless board prints one line per packet, the last once it has
    // read all that reached it.
    if (lost && emu.running())
        QTRY_VERIFY_WITH_TIMEOUT(emu.errors().contains(kConnectionClosed), int(kBoardTimeout.count()));
    QTest::qWait(kQuietMs);
    QList<int> taken;
    for (const QByteArray &line : emu.lines())
        taken << line.split(' ').value(1).toInt(nullptr, 16);
    QCOMPARE(taken.mid(0, received.size()), received);
    QCOMPARE(taken.mid(received.size()),
             moreFrames ? QList<int>(taken.size() - received.size(), DevicePacket::VideoFrame)
                        : QList<int>());

    // "CLOSE" still closes a stalled board (its mark runs out of time too, and says so).
    if (!lost) {
        open->click();
        QCOMPARE(open->text(), QStringLiteral("OPEN"));
        QCOMPARE(bench.boxes.seen.size(), boxes + 1);
        QCOMPARE(bench.boxes.texts().last(),
                 QStringLiteral("The board did not take the connection mark packet "
                                "(time-out). The board has been closed."));
    }

    const qint64 blockedMs = watch.longestMs();
    qInfo("longest event-loop block: %lld ms", blockedMs);
    QVERIFY2(blockedMs < (kWriteTimeout + Kelvane::kOutputStartPause + kHangMargin).count(),
             qPrintable(QString::number(blockedMs)));

    // A sound board of the same serial is opened and plays, without restarting the tool.
    if (emu.running())
        QCOMPARE(emu.stop(), 0);
    Emulator back;
    QVERIFY(back.startBoard(serial));
    QVERIFY(select(w, serial));
    bench.boxes.seen.clear();
    if (action != Video) {
        button(w, "pushButton_OpenFile_mp4")->click();
        QVERIFY(testsupport::waitForVideoOpen(w));
    }
    w.findChild<QCheckBox *>(QStringLiteral("loopcheckBox"))->setChecked(false);
    open->click();
    QCOMPARE(open->text(), QStringLiteral("CLOSE"));
    QVERIFY(testsupport::waitForTimeout(w.startGuardTimer()));
    start->click();
    // A video played before is opened again first.
    QVERIFY(testsupport::waitForVideoOpen(w));
    QCOMPARE(start->text(), QStringLiteral("Stop"));
    QTRY_COMPARE_WITH_TIMEOUT(start->text(), QStringLiteral("Start"), int(kBoardTimeout.count()));
    open->click();
    QTRY_COMPARE_WITH_TIMEOUT(back.packetLines(), 8 + 4, int(kBoardTimeout.count()));
    QCOMPARE(bench.boxes.texts(), QStringList());
    bench.closeWindow();
    QCOMPARE(back.stop(), 0);
}

void TestEndToEnd::boardsArriveAndLeave()
{
    const QString first = QStringLiteral("E2E-A");
    const QString killed = QStringLiteral("E2E-B");
    const QString other = QStringLiteral("E2E-C");
    const int timeout = int(kListTimeout.count());
    DialogAnswerer boxes;
    Kelvane w;
    w.show();

    // Arrival and clean removal, each through the folder and the refresh timer.
    {
        Emulator emu;
        QVERIFY(emu.startBoard(first));
        QTRY_COMPARE_WITH_TIMEOUT(listed(w), QStringList{first}, timeout);
        QCOMPARE(emu.stop(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(listed(w), QStringList(), timeout);
    }

    // An emulator killed outright leaves its socket and lock file; the kernel's close of the lock file
    // still tells the window, and the refresh leaves the dead board out.
    QPushButton *open = button(w, "openButton");
    {
        Emulator emu;
        QVERIFY(emu.startBoard(killed));
        QTRY_COMPARE_WITH_TIMEOUT(listed(w), QStringList{killed}, timeout);
        emu.kill();
    }
    QVERIFY(exists(d2xx::boardSocketPath(killed)));
    QVERIFY(!d2xx::boardIsLive(killed));
    QTRY_COMPARE_WITH_TIMEOUT(listed(w), QStringList(), timeout);
    open->click();
    QCOMPARE(boxes.texts(), QStringList{QStringLiteral("No Device")});
    QCOMPARE(open->text(), QStringLiteral("OPEN"));
    boxes.seen.clear();

    Emulator otherEmu;
    QVERIFY(otherEmu.startBoard(other));
    QTRY_COMPARE_WITH_TIMEOUT(listed(w), QStringList{other}, timeout);

    // The next emulator of that serial takes over the stale socket.
    Emulator again;
    QVERIFY(again.startBoard(killed));
    // The socket is replaced under the same name; that still counts as an arrival.
    QTRY_COMPARE_WITH_TIMEOUT(listed(w), QStringList({killed, other}), timeout);

    // It opens once the other board has left.
    QCOMPARE(otherEmu.stop(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(listed(w), QStringList{killed}, timeout);
    open->click();
    QCOMPARE(open->text(), QStringLiteral("CLOSE"));
    QTRY_COMPARE_WITH_TIMEOUT(again.packetLines(), 1, int(kBoardTimeout.count()));
    open->click();
    QCOMPARE(open->text(), QStringLiteral("OPEN"));
    QCOMPARE(boxes.texts(), QStringList());
}

QTEST_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
