// vexora-cli as a script runs it: the real program against vexora-emulator processes, with what each
// board recorded compared byte for byte with what the window sends for the same input.

#include "kelvane.h"

#include "admin_password.h"
#include "device_packet.h"
#include "dialog_answerer.h"
#include "emulator_process.h"
#include "file_chooser.h"
#include "folders.h"
#include "gray_clip.h"
#include "panel_fit.h"
#include "panel_settings.h"
#include "pattern.h"
#include "process_run.h"
#include "render.h"
#include "sequence.h"
#include "widgets.h"

#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>

#ifndef VEXORA_EMULATOR_PATH
#error "VEXORA_EMULATOR_PATH must name the vexora-emulator executable"
#endif
#ifndef VEXORA_CLI_PATH
#error "VEXORA_CLI_PATH must name the vexora-cli executable"
#endif

using namespace std::chrono_literals;
using testsupport::button;
using testsupport::edit;

namespace {

constexpr std::chrono::milliseconds kCliTimeout = 60s;
// Only a board that never follows fails; a loaded machine under the sanitizers is slow, not wrong.
constexpr std::chrono::milliseconds kBoardTimeout = 30s;
const QString kPassword = QStringLiteral("271828");
// One gray level per frame, as the window's end-to-end test plays it.
const std::vector<int> kClipGrays{30, 90, 150, 210};

// The bench values of the window's tests.
const QStringList kSettingsArgs{"--vdd", "2",    "--vss", "-2",   "--von", "12",    "--voff",
                                "-12",   "--vh", "5",     "--vl", "0",     "--fps", "60"};

using testsupport::Emulator;
using testsupport::recorded;

using CliRun = testsupport::ProcessRun;

CliRun runCli(const QStringList &args, const QByteArray &input = {})
{
    return testsupport::runProcess(QStringLiteral(VEXORA_CLI_PATH), args, input, kCliTimeout);
}

QList<QByteArray> withoutMarks(QList<QByteArray> packets)
{
    packets.removeAll(DevicePacket::connectionMark());
    return packets;
}

// Short hex for a comparison failure: frames are 259 204 bytes.
QString shown(const QList<QByteArray> &packets)
{
    QStringList parts;
    for (const QByteArray &p : packets)
        parts << QString::fromLatin1(
            (p.size() > 12 ? p.left(6).toHex() + "..(" + QByteArray::number(p.size()) + ")" : p.toHex()));
    return parts.join(QLatin1Char(' '));
}

bool samePackets(const QList<QByteArray> &actual, const QList<QByteArray> &expected)
{
    if (actual == expected)
        return true;
    qWarning("actual:   %s\nexpected: %s", qPrintable(shown(actual)), qPrintable(shown(expected)));
    return false;
}

// A board that records, started and stopped around one session so that its recording is complete.
class RecordingBoard
{
  public:
    RecordingBoard(QString serial, QString record, QStringList extra = {})
        : m_serial(std::move(serial)), m_record(std::move(record)), m_extra(std::move(extra))
    {
    }
    bool start() { return emu.startBoard(m_serial, QStringList{"--record", m_record} + m_extra); }
    // Stops the board and returns what it got.
    QList<QByteArray> finish()
    {
        if (emu.stop() != 0)
            return {QByteArray("emulator did not stop cleanly")};
        return recorded(m_record);
    }
    Emulator emu;

  private:
    QString m_serial;
    QString m_record;
    QStringList m_extra;
};

// The window on a board: listed, selected, opened; `act` presses what the operator would; the
// window closes the board. Returns the board's recording without the connection marks.
QList<QByteArray> windowSession(const QString &serial, const QString &record,
                                const std::function<void(Kelvane &)> &act, QStringList *boxes = nullptr)
{
    RecordingBoard board(serial, record);
    if (!board.start())
        return {QByteArray("no board")};
    testsupport::DialogAnswerer answerer;
    {
        Kelvane w;
        w.show();
        auto *list = w.findChild<QComboBox *>(QStringLiteral("devicecomboBox"));
        if (!QTest::qWaitFor([&] { return list->findText(serial) >= 0; }, int(kBoardTimeout.count())))
            return {QByteArray("never listed")};
        list->setCurrentIndex(list->findText(serial));
        button(w, "openButton")->click();
        act(w);
        button(w, "openButton")->click();
    }
    if (boxes)
        *boxes = answerer.texts();
    return withoutMarks(board.finish());
}

QList<QByteArray> cliSession(const QString &serial, const QString &record, const QStringList &args,
                             CliRun *run = nullptr, const QByteArray &input = {})
{
    RecordingBoard board(serial, record);
    if (!board.start())
        return {QByteArray("no board")};
    const CliRun result = runCli(args, input);
    if (run)
        *run = result;
    if (result.code != 0)
        qWarning("vexora-cli exited %d: %s", result.code, result.err.constData());
    const QList<QByteArray> packets = board.finish();
    // Every command opens with the mark and closes with it, as the window does.
    if (packets.size() < 2 || packets.first() != DevicePacket::connectionMark() ||
        packets.last() != DevicePacket::connectionMark())
        return {QByteArray("no connection marks")};
    return withoutMarks(packets);
}

QList<QJsonObject> answers(const QByteArray &out)
{
    return testsupport::jsonLines(out);
}

// kSettingsArgs as the protocol holds them.
DevicePacket::PanelSettings benchSettings(int fps)
{
    DevicePacket::PanelSettings settings;
    settings.vdd = 2;
    settings.vss = -2;
    settings.von = 12;
    settings.voff = -12;
    settings.vh = 5;
    settings.vl = 0;
    settings.fps = fps;
    return settings;
}

QByteArray grayFrameOf(const char *pattern)
{
    return DevicePacket::grayFrame(Patterns::render(*Patterns::parse(QString::fromLatin1(pattern)).pattern),
                                   false);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sendMatchesTheWindow();
    void showMatchesTheWindow_data();
    void showMatchesTheWindow();
    void pngRoundTripsThroughTheBoard();
    void videoMatchesTheWindow();
    void patternAndSequenceWithRepeat();
    void shellAnswersEveryLine();
    void shellStopsASequence();
    void calibrationNeedsThePassword();
    void refusedBeforeAnythingIsSent_data();
    void refusedBeforeAnythingIsSent();
    void badSequenceFiles_data();
    void badSequenceFiles();
    void boardsInUseAreListedAndRefused();
    void boardLostMidVideo_data();
    void boardLostMidVideo();
    void interruptEndsWithOutputStop();

  private:
    QString path(const QString &name) const { return m_work.filePath(name); }

    testsupport::RuntimeFolder m_runtime;
    testsupport::WorkFolder m_work;
    QTemporaryDir m_system;   // the installation's password digest, for the tool and the window
    QTemporaryDir m_userData; // the password throttle's state
};

void TestCli::initTestCase()
{
    QVERIFY(m_runtime.install());
    QVERIFY(m_system.isValid() && m_userData.isValid());
    // Both this process (the window) and every vexora-cli started from it find the digest here.
    qputenv("XDG_CONFIG_DIRS", m_system.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", m_userData.path().toLocal8Bit());
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, m_system.path());
    QCOMPARE(AdminPassword::store(kPassword), AdminPassword::StoreResult::Stored);
}

void TestCli::init()
{
    QVERIFY(m_work.enter());
}

void TestCli::cleanup()
{
    FileChooser::setChooser({});
    m_work.leave();
}

void TestCli::sendMatchesTheWindow()
{
    QStringList boxes;
    const QList<QByteArray> window = windowSession(
        QStringLiteral("WIN-SET"), path(QStringLiteral("win")),
        [](Kelvane &w) {
            const std::pair<const char *, const char *> typed[] = {
                {"lineEdit_vss", "-2"},   {"lineEdit_vdd", "2"},  {"lineEdit_von", "12"},
                {"lineEdit_voff", "-12"}, {"lineEdit_grvh", "5"}, {"lineEdit_grvl", "0"},
                {"lineEdit_fps", "60"},
            };
            for (const auto &[name, text] : typed)
                edit(w, name)->setText(QString::fromLatin1(text));
            button(w, "sendButton")->click();
        },
        &boxes);
    QCOMPARE(boxes, QStringList{QStringLiteral("Settings success!")});
    QCOMPARE(window.size(), 2);
    QFile config(path(QStringLiteral("config.ini")));
    QVERIFY(config.open(QIODevice::ReadOnly));
    const QByteArray saved = config.readAll();
    config.close();

    CliRun run;
    const QList<QByteArray> cli =
        cliSession(QStringLiteral("CLI-SET"), path(QStringLiteral("cli")),
                   QStringList{"send", "--serial", "CLI-SET"} + kSettingsArgs, &run);
    QCOMPARE(run.code, 0);
    QVERIFY(samePackets(cli, window));
    // The bytes the description gives for these values.
    QCOMPARE(cli.last().toHex(), QByteArray("ff020000384000000"
                                            "4b0000004b000000a8c000001900000041a000000c80d0a"));
    // The same log as the window: the packets in hex, each with its outcome.
    QFile log(path(
        QStringLiteral("Logs/Log%1.txt").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")))));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    QVERIFY(text.contains(QStringLiteral("发送数据 = FF0200003840")));
    // The window's form is its own: the command line leaves ./config.ini as it was.
    QVERIFY(config.open(QIODevice::ReadOnly));
    QCOMPARE(config.readAll(), saved);
}

void TestCli::showMatchesTheWindow_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("fit"); // the window's "Fit" entry, and -1 for none given
    QTest::newRow("white") << QStringLiteral("white") << -1;
    QTest::newRow("checker") << QStringLiteral("checker") << -1;
    QTest::newRow("picture") << QStringLiteral("picture") << -1;
    QTest::newRow("picture, fill") << QStringLiteral("picture") << int(Media::PanelFit::Fill);
    QTest::newRow("picture, none (1:1)") << QStringLiteral("picture") << int(Media::PanelFit::OneToOne);
}

void TestCli::showMatchesTheWindow()
{
    QFETCH(QString, what);
    QFETCH(int, fit);
    const QString picture = path(QStringLiteral("photo.jpg"));
    cv::Mat colour(90, 160, CV_8UC3);
    cv::randu(colour, cv::Scalar::all(0), cv::Scalar::all(255));
    QVERIFY(cv::imwrite(picture.toStdString(), colour));

    const QList<QByteArray> window =
        windowSession(QStringLiteral("WIN-SHOW"), path(QStringLiteral("win")), [&](Kelvane &w) {
            if (what == QLatin1String("picture")) {
                if (fit >= 0)
                    w.findChild<QComboBox *>(QStringLiteral("comboBox_fit"))->setCurrentIndex(fit);
                FileChooser::setChooser(
                    [&](QWidget *, const QString &, const QString &, const QString &) { return picture; });
                button(w, "pushButton_OpenFile_jpg")->click();
                QPushButton *start = button(w, "startButton");
                start->click();
                // The window ignores a second press within its guard time.
                QTRY_VERIFY_WITH_TIMEOUT((start->click(), start->text() == QLatin1String("Start")), 5000);
            } else {
                QPushButton *toggle = button(w, what == QLatin1String("white") ? "pushButton_brightness"
                                                                               : "pushButton_chessboard");
                toggle->click();
                toggle->click();
            }
        });
    QCOMPARE(window.size(), 3);

    QStringList args{"show", "--serial", "CLI-SHOW", what};
    if (what == QLatin1String("picture"))
        args << picture;
    if (fit >= 0)
        args << "--fit" << QString::fromLatin1(Media::kPanelFitWords[fit]);
    args << "--seconds"
         << "0.05";
    const QList<QByteArray> cli = cliSession(QStringLiteral("CLI-SHOW"), path(QStringLiteral("cli")), args);
    QVERIFY(samePackets(cli, window));
}

// A 360 x 360 gray PNG shown by the command line and saved by the board's --snapshot-dir comes back
// byte for byte: no pixel of it is touched on the way. The source is written as the window and the
// board write theirs (Qt's encoder, the panel pictures' fixed resolution).
void TestCli::pngRoundTripsThroughTheBoard()
{
    QImage drawn(360, 360, QImage::Format_Grayscale8);
    drawn.setDotsPerMeterX(Patterns::kPanelPngDotsPerMeter);
    drawn.setDotsPerMeterY(Patterns::kPanelPngDotsPerMeter);
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            drawn.scanLine(y)[x] = uchar((x * 7 + y * 13 + (x * y) % 11) & 0xFF);
    const QString picture = path(QStringLiteral("drawn.png"));
    QVERIFY(drawn.save(picture, "PNG"));
    const QString snapshots = path(QStringLiteral("snapshots"));

    RecordingBoard board(QStringLiteral("CLI-PNG"), path(QStringLiteral("png")),
                         {"--snapshot-dir", snapshots});
    QVERIFY(board.start());
    const CliRun run = runCli({"show", "--serial", "CLI-PNG", "picture", picture, "--seconds", "0.05"});
    QCOMPARE(run.code, 0);
    QVERIFY(!board.finish().isEmpty());
    QCOMPARE(QDir(snapshots).entryList(QDir::Files), QStringList{"panel-000001.png"});
    QFile source(picture), back(snapshots + QStringLiteral("/panel-000001.png"));
    QVERIFY(source.open(QIODevice::ReadOnly) && back.open(QIODevice::ReadOnly));
    QVERIFY(back.readAll() == source.readAll());
}

void TestCli::videoMatchesTheWindow()
{
    const QString clip = path(QStringLiteral("clip.mp4"));
    QVERIFY(testsupport::writeGrayClip(clip, kClipGrays));
    const QList<QByteArray> window =
        windowSession(QStringLiteral("WIN-VID"), path(QStringLiteral("win")), [&](Kelvane &w) {
            edit(w, "lineEdit_fps")->setText(QStringLiteral("30"));
            FileChooser::setChooser(
                [&](QWidget *, const QString &, const QString &, const QString &) { return clip; });
            button(w, "pushButton_OpenFile_mp4")->click();
            QVERIFY(testsupport::waitForVideoOpen(w));
            QPushButton *start = button(w, "startButton");
            start->click();
            QTRY_COMPARE_WITH_TIMEOUT(start->text(), QStringLiteral("Start"), int(kBoardTimeout.count()));
        });
    QCOMPARE(window.size(), int(kClipGrays.size()) + 2);

    CliRun run;
    const QList<QByteArray> cli =
        cliSession(QStringLiteral("CLI-VID"), path(QStringLiteral("cli")),
                   {"show", "--serial", "CLI-VID", "video", clip, "--fps", "30"}, &run);
    QCOMPARE(run.code, 0);
    QVERIFY(samePackets(cli, window));
    // Not on a terminal: no progress line to parse around.
    QCOMPARE(run.err, QByteArray());
}

// Stills in a row switch the frame only; the repeat runs its steps twice; the end stops the output.
void TestCli::patternAndSequenceWithRepeat()
{
    writeFile(path(QStringLiteral("seq.json")), R"({
        "comment": "two passes of a white flash and a dark level",
        "steps": [
            {"settings": {"vdd": 2, "vss": -2, "von": 12, "voff": -12, "vh": 5, "vl": "0", "fps": 60}},
            {"repeat": 2, "steps": [
                {"pattern": "white"},
                {"wait": 0.05},
                {"pattern": "gray:10", "seconds": 0.05},
                {"stop": true}
            ]}
        ]
    })");
    CliRun run;
    const QList<QByteArray> cli =
        cliSession(QStringLiteral("CLI-RUN"), path(QStringLiteral("cli")),
                   {"run", "--serial", "CLI-RUN", path(QStringLiteral("seq.json"))}, &run);
    QCOMPARE(run.code, 0);

    const DevicePacket::PanelSettings settings = benchSettings(60);
    QList<QByteArray> expected = DevicePacket::settingsPackets(settings);
    for (int pass = 0; pass < 2; ++pass)
        expected << DevicePacket::outputStart() << DevicePacket::allWhiteFrame() << grayFrameOf("gray:10")
                 << DevicePacket::outputStop();
    QVERIFY(samePackets(cli, expected));

    // A pattern by its text form, on its own.
    const QList<QByteArray> pattern =
        cliSession(QStringLiteral("CLI-PAT"), path(QStringLiteral("pat")),
                   {"show", "--serial", "CLI-PAT", "pattern", "steps:16:v", "--seconds", "0.05"});
    QVERIFY(samePackets(
        pattern, {DevicePacket::outputStart(), grayFrameOf("steps:16:v"), DevicePacket::outputStop()}));
}

void TestCli::shellAnswersEveryLine()
{
    const QByteArray script = "show pattern gray:64\n"
                              "\n"
                              "# a comment gets no answer\n"
                              "show pattern gray:65\n"
                              "status\n"
                              "show white --fps 3\n"
                              "frobnicate\n"
                              "stop\n"
                              "send --vdd 2 --vss -2 --von 12 --voff -12 --vh 5 --vl 0 --fps 30\n"
                              "quit\n"
                              "show white\n"; // after quit: never read
    CliRun run;
    const QList<QByteArray> board = cliSession(QStringLiteral("CLI-SH"), path(QStringLiteral("cli")),
                                               {"shell", "--serial", "CLI-SH"}, &run, script);
    QCOMPARE(run.code, 0);
    const QList<QJsonObject> replies = answers(run.out);
    QCOMPARE(replies.size(), 8);
    const QList<bool> ok{true, true, true, false, false, true, true, true};
    for (int i = 0; i < replies.size(); ++i)
        QVERIFY2(replies[i].value(QStringLiteral("ok")).toBool() == ok[i], qPrintable(run.out));
    QVERIFY(run.out.startsWith("{\"ok\":true,"));
    QCOMPARE(replies[2].value(QStringLiteral("output")).toString(), QStringLiteral("still"));
    QCOMPARE(replies[2].value(QStringLiteral("showing")).toString(), QStringLiteral("pattern gray:65"));
    QVERIFY(replies[3].value(QStringLiteral("error")).toString().contains(QStringLiteral("--fps")));
    QCOMPARE(replies[3].value(QStringLiteral("status")).toInt(), 2);
    QVERIFY(replies[4].value(QStringLiteral("error")).toString().contains(QStringLiteral("frobnicate")));
    QCOMPARE(replies[6].value(QStringLiteral("packets")).toInt(), 2);

    const DevicePacket::PanelSettings settings = benchSettings(30);
    QVERIFY(samePackets(board, QList<QByteArray>{DevicePacket::outputStart(), grayFrameOf("gray:64"),
                                                 grayFrameOf("gray:65"), DevicePacket::outputStop()} +
                                   DevicePacket::settingsPackets(settings)));
}

// "stop" ends a sequence that would run forever; the shell answers both in turn.
void TestCli::shellStopsASequence()
{
    writeFile(path(QStringLiteral("forever.json")), R"({"steps": [{"repeat": "forever", "steps": [
        {"pattern": "gray:1", "seconds": 0.05}, {"pattern": "gray:2", "seconds": 0.05}]}]})");
    CliRun run;
    const QList<QByteArray> board =
        cliSession(QStringLiteral("CLI-SHR"), path(QStringLiteral("cli")), {"shell", "--serial", "CLI-SHR"},
                   &run, "run forever.json\nstop\nstatus\nquit\n");
    QCOMPARE(run.code, 0);
    const QList<QJsonObject> replies = answers(run.out);
    QCOMPARE(replies.size(), 4);
    QVERIFY2(replies[0].value(QStringLiteral("ok")).toBool(), qPrintable(run.out));
    QCOMPARE(replies[0].value(QStringLiteral("stopped")).toBool(), true);
    QCOMPARE(replies[2].value(QStringLiteral("output")).toString(), QStringLiteral("idle"));
    QVERIFY(board.size() >= 3);
    QCOMPARE(board.mid(0, 2), QList<QByteArray>({DevicePacket::outputStart(), grayFrameOf("gray:1")}));
    QCOMPARE(board.last(), DevicePacket::outputStop());
}

// The calibration value goes first, behind the window's password; a wrong one sends nothing at all.
void TestCli::calibrationNeedsThePassword()
{
    const QStringList args = QStringList{"send", "--serial", "CLI-CAL", "--calib", "0.5"} + kSettingsArgs;
    CliRun run;
    const QList<QByteArray> board = cliSession(QStringLiteral("CLI-CAL"), path(QStringLiteral("good")), args,
                                               &run, kPassword.toLatin1() + '\n');
    QCOMPARE(run.code, 0);
    QCOMPARE(board.size(), 3);
    QCOMPARE(board.first().toHex(), QByteArray("ff0806660d0a"));

    RecordingBoard refused(QStringLiteral("CLI-CAL"), path(QStringLiteral("bad")));
    QVERIFY(refused.start());
    run = runCli(args, "000000\n");
    QCOMPARE(run.code, 9);
    QVERIFY2(run.err.contains("Password error!"), run.err.constData());
    QVERIFY(!run.err.contains("000000"));
    QCOMPARE(refused.finish(), QList<QByteArray>());

    // A right password resets the count of wrong tries it shares with the window.
    QCOMPARE(runCli(QStringList{"send", "--serial", "NOBOARD", "--calib", "1"} + kSettingsArgs,
                    kPassword.toLatin1() + '\n')
                 .code,
             3);
}

void TestCli::refusedBeforeAnythingIsSent_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("named");
    const auto send = [](const QString &option, const QString &value) {
        QStringList args = QStringList{"send", "--serial", "CLI-REF"} + kSettingsArgs;
        const qsizetype at = args.indexOf(option);
        if (value.isNull())
            args.remove(at, 2);
        else
            args[at + 1] = value;
        return args;
    };
    QTest::newRow("Vdd 10.5") << send("--vdd", "10.5") << 2 << "--vdd";
    QTest::newRow("Von 20") << send("--von", "20") << 2 << "--von";
    QTest::newRow("Voff a lone minus") << send("--voff", "-") << 2 << "--voff";
    QTest::newRow("Vl missing") << send("--vl", QString()) << 2 << "--vl";
    QTest::newRow("fps 0") << send("--fps", "0") << 2 << "--fps";
    QTest::newRow("fps 6.5") << send("--fps", "6.5") << 2 << "--fps";
    QTest::newRow("calib 1.5") << send("--fps", "60") + QStringList{"--calib", "1.5"} << 2 << "--calib";
    QTest::newRow("calib 0.125") << send("--fps", "60") + QStringList{"--calib", "0.125"} << 2 << "--calib";
    QTest::newRow("unknown option") << send("--fps", "60") + QStringList{"--vgg", "1"} << 2 << "--vgg";
    QTest::newRow("no serial") << QStringList{"show", "white"} << 2 << "--serial";
    QTest::newRow("unknown verb") << QStringList{"blink"} << 2 << "blink";
    QTest::newRow("bad pattern") << QStringList{"show", "--serial", "CLI-REF", "pattern", "gray:300"} << 2
                                 << "pattern";
    QTest::newRow("fps for a still") << QStringList{"show", "--serial", "CLI-REF", "white", "--fps", "30"}
                                     << 2 << "--fps";
    QTest::newRow("video without fps")
        << QStringList{"show", "--serial", "CLI-REF", "video", "clip.mp4"} << 2 << "--fps";
    QTest::newRow("seconds -1") << QStringList{"show", "--serial", "CLI-REF", "white", "--seconds", "-1"} << 2
                                << "--seconds";
    QTest::newRow("picture that is not one")
        << QStringList{"show", "--serial", "CLI-REF", "picture", "notes.txt"} << 7 << "notes.txt";
    QTest::newRow("video that is not one")
        << QStringList{"show", "--serial", "CLI-REF", "video", "notes.txt", "--fps", "30"} << 7
        << "notes.txt";
    // Opens (FFmpeg takes it by its name as a one-picture stream) but gives no frame.
    QTest::newRow("video without a frame")
        << QStringList{"show", "--serial", "CLI-REF", "video", "notes.jpg", "--fps", "30"} << 7
        << "notes.jpg";
    QTest::newRow("unknown board") << QStringList{"show", "--serial", "NOSUCH", "white"} << 3 << "NOSUCH";
}

// Refusals name what is wrong, and the board sees nothing (not even an open for a bad command line).
void TestCli::refusedBeforeAnythingIsSent()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, named);
    writeFile(path(QStringLiteral("notes.txt")), "not a picture\n");
    writeFile(path(QStringLiteral("notes.jpg")), "not a picture\n");
    RecordingBoard board(QStringLiteral("CLI-REF"), path(QStringLiteral("board")));
    QVERIFY(board.start());
    QProcess process;
    process.setWorkingDirectory(m_work.path());
    process.start(QStringLiteral(VEXORA_CLI_PATH), args);
    QVERIFY(process.waitForFinished(int(kCliTimeout.count())));
    const QByteArray err = process.readAllStandardError();
    QCOMPARE(process.exitCode(), code);
    QVERIFY2(err.contains(named.toUtf8()), err.constData());
    QCOMPARE(board.finish(), QList<QByteArray>());
}

void TestCli::badSequenceFiles_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("message");
    QTest::newRow("not JSON") << QByteArray("{\"steps\": [\n  {\"wait\": 1}\n  {\"wait\": 2}]}")
                              << "line 3, column";
    QTest::newRow("no steps") << QByteArray(R"({"comment": "empty"})") << "field \"steps\" is missing";
    QTest::newRow("empty steps") << QByteArray(R"({"steps": []})") << "at least one step";
    QTest::newRow("no kind") << QByteArray(R"({"steps": [{"wait": 1}, {"seconds": 2}]})")
                             << "step 2: names no step kind";
    QTest::newRow("two kinds") << QByteArray(R"({"steps": [{"pattern": "white", "wait": 1}]})")
                               << "step 1: names pattern and wait";
    QTest::newRow("settings value") << QByteArray(
                                           R"({"steps": [{"wait": 1}, {"settings": {"vdd": 12, "vss": 0,
                                       "von": 0, "voff": 0, "vh": 0, "vl": 0, "fps": 60}}]})")
                                    << "step 2 (settings): field \"vdd\": \"12\" is refused";
    QTest::newRow("settings missing") << QByteArray(R"({"steps": [{"settings": {"vdd": 1}}]})")
                                      << "step 1 (settings): field \"vss\" is missing";
    QTest::newRow("nested pattern") << QByteArray(R"({"steps": [{"repeat": 2, "steps": [{"wait": 1},
                                       {"pattern": "gray:256"}]}]})")
                                    << "step 1.2 (pattern): field \"pattern\"";
    QTest::newRow("unknown field") << QByteArray(R"({"steps": [{"pattern": "white", "secs": 1}]})")
                                   << "step 1 (pattern): unknown field \"secs\"";
    QTest::newRow("looping video") << QByteArray(
                                          R"({"steps": [{"video": "clip.mp4", "fps": 30, "loop": true}]})")
                                   << "step 1 (video): a looping video needs field \"seconds\"";
    QTest::newRow("missing picture") << QByteArray(R"({"steps": [{"picture": "gone.jpg"}]})")
                                     << "step 1 (picture): field \"picture\"";
    QTest::newRow("repeat count") << QByteArray(R"({"steps": [{"repeat": 1.5, "steps": [{"wait": 1}]}]})")
                                  << "step 1 (repeat): \"repeat\" takes a whole number";
    QTest::newRow("after forever") << QByteArray(R"({"steps": [{"repeat": "forever", "steps": [{"wait": 1}]},
                                      {"stop": true}]})")
                                   << "step 2 (stop): never runs";
}

void TestCli::badSequenceFiles()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, message);
    QVERIFY(testsupport::writeGrayClip(path(QStringLiteral("clip.mp4")), kClipGrays));
    Cli::Sequence sequence;
    const Cli::Outcome refused = Cli::parseSequence(json, QDir(m_work.path()), sequence);
    QVERIFY(refused);
    QCOMPARE(int(refused->status), 8);
    QVERIFY2(refused->message.contains(message), qPrintable(refused->message));

    // The program says the same, and never opens the board.
    writeFile(path(QStringLiteral("bad.json")), json);
    RecordingBoard board(QStringLiteral("CLI-SEQ"), path(QStringLiteral("board")));
    QVERIFY(board.start());
    const CliRun run = runCli({"run", "--serial", "CLI-SEQ", path(QStringLiteral("bad.json"))});
    QCOMPARE(run.code, 8);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    QCOMPARE(board.finish(), QList<QByteArray>());
}

// A board held by the window or by another vexora-cli is listed as in use and refused untouched.
void TestCli::boardsInUseAreListedAndRefused()
{
    RecordingBoard board(QStringLiteral("CLI-USE"), path(QStringLiteral("board")));
    QVERIFY(board.start());
    const auto listed = [] {
        const QJsonObject list = QJsonDocument::fromJson(runCli({"list", "--json"}).out).object();
        for (const QJsonValue &b : list.value(QStringLiteral("boards")).toArray())
            if (b.toObject().value(QStringLiteral("serial")).toString() == QLatin1String("CLI-USE"))
                return b.toObject();
        return QJsonObject();
    };
    QCOMPARE(listed().value(QStringLiteral("kind")).toString(), QStringLiteral("emulated"));
    QCOMPARE(listed().value(QStringLiteral("inUse")).toBool(), false);

    // Another vexora-cli: a shell keeps the board open for as long as its input stays open.
    QProcess shell;
    shell.start(QStringLiteral(VEXORA_CLI_PATH), {"shell", "--serial", "CLI-USE"});
    shell.write("status\n");
    // Its first answer says the board is open.
    while (!shell.canReadLine())
        QVERIFY(shell.waitForReadyRead(int(kCliTimeout.count())));
    QCOMPARE(listed().value(QStringLiteral("inUse")).toBool(), true);
    CliRun run = runCli({"show", "--serial", "CLI-USE", "white"});
    QCOMPARE(run.code, 4);
    QVERIFY2(run.err.contains("in use"), run.err.constData());
    shell.closeWriteChannel();
    QVERIFY(shell.waitForFinished(int(kCliTimeout.count())));
    QCOMPARE(shell.exitCode(), 0);

    // The window.
    {
        Kelvane w;
        w.show();
        auto *list = w.findChild<QComboBox *>(QStringLiteral("devicecomboBox"));
        QTRY_VERIFY_WITH_TIMEOUT(list->findText(QStringLiteral("CLI-USE")) >= 0, int(kBoardTimeout.count()));
        list->setCurrentIndex(list->findText(QStringLiteral("CLI-USE")));
        button(w, "openButton")->click();
        QCOMPARE(button(w, "openButton")->text(), QStringLiteral("CLOSE"));
        run = runCli(QStringList{"send", "--serial", "CLI-USE"} + kSettingsArgs);
        QCOMPARE(run.code, 4);
        QCOMPARE(listed().value(QStringLiteral("inUse")).toBool(), true);
        button(w, "openButton")->click();
    }
    QCOMPARE(listed().value(QStringLiteral("inUse")).toBool(), false);
    // Only the shell's and the window's own marks: the refused commands never reached the board.
    QCOMPARE(board.finish(), QList<QByteArray>(4, DevicePacket::connectionMark()));
}

// The board stops taking frames during playback: the command ends at the frame that failed, with
// status 6, and says whether the board went away or only ran out of time.
void TestCli::boardLostMidVideo_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("gone") << "disconnect-after:5"
                          << "board CLI-LOST was lost at frame";
    QTest::newRow("too slow") << "slow:100000"
                              << "board CLI-LOST did not take frame 1 of the video within";
}

void TestCli::boardLostMidVideo()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    const QString clip = path(QStringLiteral("long.mp4"));
    QVERIFY(testsupport::writeGrayClip(clip, std::vector<int>(60, 128)));
    RecordingBoard board(QStringLiteral("CLI-LOST"), path(QStringLiteral("board")), {"--fault", fault});
    QVERIFY(board.start());
    const CliRun run = runCli({"show", "--serial", "CLI-LOST", "video", clip, "--fps", "60"});
    QCOMPARE(run.code, 6);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    const QList<QByteArray> got = board.finish();
    QVERIFY(got.size() >= 2);
    QCOMPARE(got.at(1), DevicePacket::outputStart());
    if (fault.startsWith(QLatin1String("disconnect")))
        QCOMPARE(got.size(), 5);
}

// Ctrl+C (or a TERM from a script) ends a looping video the orderly way.
void TestCli::interruptEndsWithOutputStop()
{
    const QString clip = path(QStringLiteral("clip.mp4"));
    QVERIFY(testsupport::writeGrayClip(clip, kClipGrays));
    RecordingBoard board(QStringLiteral("CLI-INT"), path(QStringLiteral("board")));
    QVERIFY(board.start());
    QProcess cli;
    cli.start(QStringLiteral(VEXORA_CLI_PATH),
              {"show", "--serial", "CLI-INT", "video", clip, "--fps", "30", "--loop"});
    // A few rounds of the clip, then the interrupt.
    QTRY_VERIFY_WITH_TIMEOUT(board.emu.packetLines() > 2 + 2 * int(kClipGrays.size()),
                             int(kCliTimeout.count()));
    ::kill(pid_t(cli.processId()), SIGINT);
    QVERIFY(cli.waitForFinished(int(kCliTimeout.count())));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 0);
    const QList<QByteArray> got = board.finish();
    QVERIFY(got.size() > 4);
    QCOMPARE(got.mid(got.size() - 2),
             QList<QByteArray>({DevicePacket::outputStop(), DevicePacket::connectionMark()}));
}

QTEST_MAIN(TestCli)
#include "tst_cli.moc"
