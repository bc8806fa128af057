// The whole tool against real boards: each board a vexora-emulator process started headless in a
// runtime folder of the test's own, the main window in this process, and assertions on what the
// board recorded and what the tool logged.

#include "kelvane.h"

#include "board_folder.h"
#include "device_packet.h"
#include "file_chooser.h"
#include "log_manager.h"
#include "packet_parser.h"
#include "settings_decode.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <cmath>
#include <memory>
#include <sys/stat.h>

#ifndef VEXORA_EMULATOR_PATH
#error "VEXORA_EMULATOR_PATH must name the vexora-emulator executable"
#endif

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds kStartTimeout = 10s;
// Generous against the 500 ms refresh: these catch a list that never follows, not a slow one.
constexpr std::chrono::milliseconds kListTimeout = 5s;
constexpr std::chrono::milliseconds kBoardTimeout = 5s;
// The port manager's write time-out, and room for a loaded machine on top of it.
constexpr std::chrono::milliseconds kWriteTimeout = 1s;
constexpr std::chrono::milliseconds kHangMargin = 5s;
constexpr std::chrono::milliseconds kHeartbeat = 10ms;

const char *const kListening = "listening on";
const char *const kConnectionClosed = "closed after";
const QByteArray kMark("\xFF\xFE\x0D\x0A", 4);
const QString kMarkLog = QStringLiteral("发送数据 = FFFE0D0A");
const QString kSent = QStringLiteral("数据发送成功");
const QString kSendFailed = QStringLiteral("数据发送失败");
const QString kConfigured = QStringLiteral("串口连接配置成功");
const QString kClosed = QStringLiteral("串口关闭");

// One emulated board, its standard output (one line per packet) and its notices.
class Emulator
{
  public:
    ~Emulator()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    bool start(const QString &serial, const QStringList &extra = {})
    {
        m_process.setProgram(QStringLiteral(VEXORA_EMULATOR_PATH));
        m_process.setArguments(QStringList{"--headless", "--serial", serial} + extra);
        m_process.start();
        QElapsedTimer t;
        t.start();
        while (!errors().contains(kListening)) {
            if (m_process.state() == QProcess::NotRunning || t.elapsed() > kStartTimeout.count()) {
                qWarning("emulator did not start: %s", errors().constData());
                return false;
            }
            m_process.waitForReadyRead(50);
        }
        return true;
    }
    // SIGTERM: a clean stop that removes the socket and flushes the recording.
    int stop()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(int(kStartTimeout.count())))
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    // SIGKILL: the socket and the lock file stay behind.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    int packetLines()
    {
        m_out += m_process.readAllStandardOutput();
        return int(m_out.count('\n'));
    }
    QByteArray errors()
    {
        m_err += m_process.readAllStandardError();
        return m_err;
    }

  private:
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

// Answers every message box that shows up while it lives (a box left open would block the test)
// and keeps their texts.
class BoxWatcher : public QObject
{
  public:
    BoxWatcher()
    {
        connect(&m_poll, &QTimer::timeout, this, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                texts << box->text();
                if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                    ok->click();
                else
                    box->reject();
            }
        });
        m_poll.start(10);
    }
    QStringList texts;

  private:
    QTimer m_poll;
};

// Counts turns of the GUI event loop.
class Heartbeat
{
  public:
    Heartbeat()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { ++beats; });
        m_timer.start(kHeartbeat);
    }
    int beats = 0;

  private:
    QTimer m_timer;
};

// The bare messages of the working folder's log file, in file order.
QStringList logMessages()
{
    const QStringList files = QDir(QStringLiteral("Logs")).entryList({QStringLiteral("*.txt")}, QDir::Files);
    if (files.size() != 1)
        return {QStringLiteral("expected one log file, found %1").arg(files.size())};
    QFile file(QStringLiteral("Logs/") + files.first());
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("log file unreadable")};
    QStringList messages;
    const QString separator = QString::fromUtf8(LogNames::kSeparator);
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        messages << line.mid(line.indexOf(separator) + separator.size());
    return messages;
}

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

QPushButton *button(Kelvane &w, const char *name)
{
    return w.findChild<QPushButton *>(QString::fromLatin1(name));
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

// How long a click keeps the GUI thread.
qint64 clickMs(QPushButton *b)
{
    QElapsedTimer t;
    t.start();
    b->click();
    return t.elapsed();
}

QLineEdit *field(Kelvane &w, const char *name)
{
    return w.findChild<QLineEdit *>(QString::fromLatin1(name));
}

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

// A short clip of flat gray frames, one gray level per frame.
bool writeClip(const QString &path, const QList<int> &grays)
{
    const cv::Size size(64, 48);
    cv::VideoWriter writer(path.toStdString(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'),
                           30, size);
    if (!writer.isOpened())
        return false;
    for (int g : grays)
        writer.write(cv::Mat(size, CV_8UC3, cv::Scalar(g, g, g)));
    return true;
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
    void linkFaultsKeepTheToolResponsive_data();
    void linkFaultsKeepTheToolResponsive();
    void boardsArriveAndLeave();

  private:
    QTemporaryDir m_runtime;
    std::unique_ptr<QTemporaryDir> m_work;
    QString m_startDir;
};

void TestEndToEnd::initTestCase()
{
    // Before anything touches the board folder: the emulators and the window must meet here, never
    // in the operator's own folder.
    QVERIFY(m_runtime.isValid());
    QVERIFY(QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    QVERIFY(d2xx::boardFolder().startsWith(m_runtime.path()));
    m_startDir = QDir::currentPath();
}

void TestEndToEnd::init()
{
    // The window writes ./config.ini and ./Logs.
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    QVERIFY(QDir::setCurrent(m_work->path()));
}

void TestEndToEnd::cleanup()
{
    QDir::setCurrent(m_startDir);
    m_work.reset();
}

void TestEndToEnd::openAndCloseReachTheBoard()
{
    const QString serial = QStringLiteral("E2E-REC");
    const QString record = m_work->filePath(QStringLiteral("board"));
    Emulator emu;
    QVERIFY(emu.start(serial, {"--record", record}));
    BoxWatcher boxes;
    {
        Kelvane w;
        w.show();
        QVERIFY(select(w, serial));
        QPushButton *open = button(w, "openButton");

        open->click();
        QCOMPARE(open->text(), QStringLiteral("CLOSE"));
        QTRY_COMPARE_WITH_TIMEOUT(emu.packetLines(), 1, int(kBoardTimeout.count()));
        open->click();
        QCOMPARE(open->text(), QStringLiteral("OPEN"));
        QTRY_COMPARE_WITH_TIMEOUT(emu.packetLines(), 2, int(kBoardTimeout.count()));
        QTRY_VERIFY_WITH_TIMEOUT(emu.errors().contains(kConnectionClosed), int(kBoardTimeout.count()));
    }
    QCOMPARE(boxes.texts, QStringList());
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
    const QString record = m_work->filePath(QStringLiteral("board"));
    Emulator emu;
    QVERIFY(emu.start(serial, {"--record", record}));
    BoxWatcher boxes;
    {
        Kelvane w;
        w.show();
        QVERIFY(select(w, serial));
        const std::pair<const char *, const char *> typed[] = {
            {"lineEdit_vss", "-2"}, {"lineEdit_vdd", "2"},  {"lineEdit_von", "12"}, {"lineEdit_voff", "-12"},
            {"lineEdit_grvh", "5"}, {"lineEdit_grvl", "0"}, {"lineEdit_fps", "60"},
        };
        for (const auto &[name, text] : typed)
            field(w, name)->setText(QString::fromLatin1(text));
        button(w, "openButton")->click();
        button(w, "sendButton")->click();
        button(w, "openButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(emu.packetLines(), 4, int(kBoardTimeout.count()));
    }
    QCOMPARE(boxes.texts, QStringList{QStringLiteral("Settings success!")});
    QCOMPARE(emu.stop(), 0);

    int errors = -1;
    const QList<DevicePacket::ParsedPacket> packets = recordedPackets(record, &errors);
    QCOMPARE(errors, 0);
    QCOMPARE(commandsOf(packets), QList<int>({DevicePacket::ConnectionMark, DevicePacket::VoltageTable,
                                              DevicePacket::Timing, DevicePacket::ConnectionMark}));

    const std::optional<emulator::VoltageSettings> volts = emulator::decodeVoltageTables(packets[1].bytes);
    QVERIFY(volts);
    const double expected[] = {-2, 2, -12, 12, -12, 12, 0}; // Vss, Vdd, Voff, Von, Voff, Von, 0 V
    for (int k = 0; k < emulator::kVoltageWords; ++k)
        QVERIFY2(std::abs(volts->volts[k] - expected[k]) < 0.01,
                 qPrintable(QString::number(volts->volts[k])));
    for (const emulator::GrayTable &table : volts->tables) {
        QVERIFY(table.linear);
        QVERIFY(std::abs(table.high - 5) < 0.01 && std::abs(table.low) < 0.01);
    }
    const std::optional<emulator::TimingSettings> timing = emulator::decodeTiming(packets[2].bytes);
    QVERIFY(timing);
    QVERIFY(timing->consistent);
    QCOMPARE(qRound(timing->fps), 60);
}

// A clip played to its end: start mark, one video frame per clip frame with its gray level, stop mark.
void TestEndToEnd::videoReachesTheBoard()
{
    const QString serial = QStringLiteral("E2E-VID");
    const QString record = m_work->filePath(QStringLiteral("board"));
    const QString clip = m_work->filePath(QStringLiteral("clip.mp4"));
    const QList<int> grays{30, 90, 150, 210};
    QVERIFY(writeClip(clip, grays));
    Emulator emu;
    QVERIFY(emu.start(serial, {"--record", record}));
    BoxWatcher boxes;
    {
        Kelvane w;
        w.show();
        QVERIFY(select(w, serial));
        field(w, "lineEdit_fps")->setText(QStringLiteral("30"));
        FileChooser::setChooser(
            [clip](QWidget *, const QString &, const QString &, const QString &) { return clip; });
        button(w, "pushButton_OpenFile_mp4")->click();
        FileChooser::setChooser({});
        button(w, "openButton")->click();
        QPushButton *start = button(w, "startButton");
        start->click();
        QCOMPARE(start->text(), QStringLiteral("Stop"));
        // The end of the clip returns the window to idle by itself.
        QTRY_COMPARE_WITH_TIMEOUT(start->text(), QStringLiteral("Start"), int(kBoardTimeout.count()));
        button(w, "openButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(emu.packetLines(), grays.size() + 4, int(kBoardTimeout.count()));
    }
    QCOMPARE(boxes.texts, QStringList());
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

void TestEndToEnd::linkFaultsKeepTheToolResponsive_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("dropsAfterMark");
    QTest::addColumn<bool>("freeAfterClose");
    QTest::newRow("stall") << QStringLiteral("E2E-STALL") << QStringLiteral("stall") << false << true;
    // Far below a frame a second: the socket buffer fills and the frame runs out of time. The
    // board then drains what the buffer took for a minute or more and stays busy meanwhile.
    QTest::newRow("slow") << QStringLiteral("E2E-SLOW") << QStringLiteral("slow:2000") << false << false;
    QTest::newRow("disconnect after the mark")
        << QStringLiteral("E2E-DROP") << QStringLiteral("disconnect-after:1") << true << true;
}

void TestEndToEnd::linkFaultsKeepTheToolResponsive()
{
    QFETCH(QString, serial);
    QFETCH(QString, fault);
    QFETCH(bool, dropsAfterMark);
    QFETCH(bool, freeAfterClose);

    Emulator emu;
    QVERIFY(emu.start(serial, {"--fault", fault}));
    BoxWatcher boxes;
    {
        Kelvane w;
        w.show();
        QVERIFY(select(w, serial));
        QPushButton *open = button(w, "openButton");
        QPushButton *allOn = button(w, "pushButton_brightness");
        Heartbeat heartbeat;

        open->click();
        QCOMPARE(open->text(), QStringLiteral("CLOSE"));
        if (dropsAfterMark)
            QTRY_VERIFY_WITH_TIMEOUT(emu.errors().contains(kConnectionClosed), int(kBoardTimeout.count()));

        // A frame into a board that does not take it: each write gives up after its time-out, so
        // the click comes back (start packet, pause, frame) and the loop turns again.
        const qint64 patternMs = clickMs(allOn);
        QVERIFY2(patternMs < (2 * kWriteTimeout + Kelvane::kOutputStartPause + kHangMargin).count(),
                 qPrintable(QString::number(patternMs)));
        QCOMPARE(allOn->text(), QStringLiteral("All OFF"));
        const int beats = heartbeat.beats;
        QTRY_VERIFY_WITH_TIMEOUT(heartbeat.beats > beats + 2, int(kBoardTimeout.count()));

        // "CLOSE" always closes, whatever became of its mark.
        const qint64 closeMs = clickMs(open);
        QVERIFY2(closeMs < (kWriteTimeout + kHangMargin).count(), qPrintable(QString::number(closeMs)));
        QCOMPARE(open->text(), QStringLiteral("OPEN"));

        // Nothing is left stuck: once the board has let go, it opens again.
        if (freeAfterClose) {
            QTRY_VERIFY_WITH_TIMEOUT(emu.errors().contains(kConnectionClosed), int(kBoardTimeout.count()));
            QVERIFY(select(w, serial));
            open->click();
            QCOMPARE(open->text(), QStringLiteral("CLOSE"));
            open->click();
            QCOMPARE(open->text(), QStringLiteral("OPEN"));
        }
    }
    // Failures are only logged; the operator is not interrupted.
    QCOMPARE(boxes.texts, QStringList());
    QVERIFY(emu.running());
    QCOMPARE(emu.stop(), 0);

    const QStringList log = logMessages();
    const int failed = log.indexOf(kSendFailed);
    QVERIFY2(failed > 0, qPrintable(log.join(QLatin1Char('\n'))));
    // The failure came in the first session, which was then closed.
    QVERIFY(failed < log.indexOf(kClosed));
    const int sessions = freeAfterClose ? 2 : 1;
    QCOMPARE(log.count(kConfigured), sessions);
    QCOMPARE(log.count(kClosed), sessions);
}

void TestEndToEnd::boardsArriveAndLeave()
{
    const QString first = QStringLiteral("E2E-A");
    const QString killed = QStringLiteral("E2E-B");
    const QString other = QStringLiteral("E2E-C");
    const int timeout = int(kListTimeout.count());
    BoxWatcher boxes;
    Kelvane w;
    w.show();

    // Arrival and clean removal, each through the folder and the refresh timer.
    {
        Emulator emu;
        QVERIFY(emu.start(first));
        QTRY_COMPARE_WITH_TIMEOUT(listed(w), QStringList{first}, timeout);
        QCOMPARE(emu.stop(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(listed(w), QStringList(), timeout);
    }

    // An emulator killed outright leaves its socket and lock file, and no folder event says it went.
    QPushButton *open = button(w, "openButton");
    {
        Emulator emu;
        QVERIFY(emu.start(killed));
        QTRY_COMPARE_WITH_TIMEOUT(listed(w), QStringList{killed}, timeout);
        emu.kill();
    }
    QVERIFY(exists(d2xx::boardSocketPath(killed)));
    QVERIFY(!d2xx::boardIsLive(killed));
    // Whether or not the list still shows it, it does not open: a refusal, never a hang.
    open->click();
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts.first() == QLatin1String("Device open failed") ||
                 boxes.texts.first() == QLatin1String("No Device"),
             qPrintable(boxes.texts.first()));
    QCOMPARE(open->text(), QStringLiteral("OPEN"));
    boxes.texts.clear();

    // The next refresh leaves the dead board out.
    Emulator otherEmu;
    QVERIFY(otherEmu.start(other));
    QTRY_COMPARE_WITH_TIMEOUT(listed(w), QStringList{other}, timeout);

    // The next emulator of that serial takes over the stale socket.
    Emulator again;
    QVERIFY(again.start(killed));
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
    QCOMPARE(boxes.texts, QStringList());
}

QTEST_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
