// Video playback through the main window: the real VideoThread, PortManager and LogManager, a
// scripted board that records every write, and short videos written on the fly.

#include "device_packet.h"
#include "dialog_answerer.h"
#include "file_chooser.h"
#include "folders.h"
#include "gray_clip.h"
#include "kelvane.h"
#include "port_manager.h"
#include "scripted_board.h"
#include "timers.h"
#include "widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

const char *const kSerial = "A1";
const Bytes kOutputStart{0xFF, 0xAA, 0x0D, 0x0A};
const Bytes kOutputStop{0xFF, 0xFD, 0x0D, 0x0A};
constexpr int kFramePacketBytes = DevicePacket::packetLength(DevicePacket::kFramePayload);
constexpr int kHangTimeoutMs = 30000;
// Flat frames survive the encoder within a few levels.
constexpr int kGrayTolerance = 4;
// Long enough for a stopped thread to have shown any write it still had in hand.
constexpr int kQuietMs = 300;

bool isFramePacket(const Bytes &w)
{
    return int(w.size()) == kFramePacketBytes && w[0] == 0xFF && w[1] == 0x00 && w[w.size() - 2] == 0x0D &&
           w.back() == 0x0A;
}

// The gray level of the centre pixel; each pixel is a zero byte, then its gray byte.
int centreGray(const Bytes &framePacket)
{
    const int side = DevicePacket::kFrameSide;
    return framePacket[2 + (side / 2 * side + side / 2) * 2 + 1];
}

bool near(int gray, int expected)
{
    return std::abs(gray - expected) <= kGrayTolerance;
}

// The frame packets among `writes` from index `from` on.
std::vector<Bytes> framesFrom(const std::vector<Bytes> &writes, size_t from = 0)
{
    std::vector<Bytes> frames;
    for (size_t i = from; i < writes.size(); ++i)
        if (isFramePacket(writes[i]))
            frames.push_back(writes[i]);
    return frames;
}

} // namespace

// QCOMPARE inside a helper only leaves the helper.
#define EXPECT_CONTROLS(...)                                                                                 \
    do {                                                                                                     \
        expectControls(__VA_ARGS__);                                                                         \
        if (QTest::currentTestFailed())                                                                      \
            return;                                                                                          \
    } while (false)

class TestPlayback : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void playsToTheEnd();
    void loopPlayRewindsUntilStop();
    void noDeviceStillPreviews();
    void refusedStarts_data();
    void refusedStarts();
    void oneThreadAcrossFileChoices_data();
    void oneThreadAcrossFileChoices();
    void lateSignalsOfADeletedThreadChangeNothing();
    void closeAndExitDuringPlayback();
    void endedDuringPlayback_data();
    void endedDuringPlayback();

  private:
    template <typename T> T *widget(const char *name) { return testsupport::child<T>(*m_window, name); }
    QPushButton *startButton() { return widget<QPushButton>("startButton"); }
    QString video(const char *name, const std::vector<int> &grays)
    {
        const QString path = m_work.filePath(QString::fromLatin1(name));
        if (!testsupport::writeGrayClip(path, grays))
            qFatal("cannot write the video fixture %s", name);
        return path;
    }
    void choose(const char *button, const QString &path)
    {
        FileChooser::setChooser(
            [path](QWidget *, const QString &, const QString &, const QString &) { return path; });
        widget<QPushButton>(button)->click();
        FileChooser::setChooser({});
    }
    void chooseVideo(const QString &path)
    {
        choose("pushButton_OpenFile_mp4", path);
        QVERIFY(testsupport::waitForVideoOpen(*m_window));
    }
    // Opens the board and forgets the calls of the open itself.
    bool openBoard()
    {
        const bool opened = PortManager::instance()->openDevice(QString::fromLatin1(kSerial));
        m_backend->clearCalls();
        return opened;
    }
    bool waitForFrames(int count, size_t from = 0)
    {
        return QTest::qWaitFor([&] { return int(framesFrom(m_backend->writes(), from).size()) >= count; },
                               kHangTimeoutMs);
    }
    int writeCalls() const { return testsupport::callCount(*m_backend, "FT_Write"); }
    void pastGuard() { QVERIFY(testsupport::waitForTimeout(m_window->startGuardTimer())); }
    // Caption and the three buttons that playback disables.
    void expectControls(const char *caption, bool sendEnabled, bool patternsEnabled)
    {
        QCOMPARE(startButton()->text(), QString::fromLatin1(caption));
        QCOMPARE(widget<QPushButton>("sendButton")->isEnabled(), sendEnabled);
        QCOMPARE(widget<QPushButton>("pushButton_brightness")->isEnabled(), patternsEnabled);
        QCOMPARE(widget<QPushButton>("pushButton_chessboard")->isEnabled(), patternsEnabled);
    }
    int previewGray()
    {
        const QImage shown = testsupport::previewImage(*m_window);
        return shown.isNull() ? -1 : qGray(shown.pixel(shown.width() / 2, shown.height() / 2));
    }

    testsupport::RuntimeFolder m_runtime;
    testsupport::WorkFolder m_work;
    std::shared_ptr<d2xx::ScriptedBackend> m_backend;
    std::unique_ptr<Kelvane> m_window;
};

void TestPlayback::initTestCase()
{
    // The hot-plug watcher's board folder lives under the runtime folder; keep it away from the
    // operator's.
    QVERIFY(m_runtime.install());
}

void TestPlayback::init()
{
    QVERIFY(m_work.enter());
    m_backend = testsupport::installScriptedBackend({kSerial});
    m_window = std::make_unique<Kelvane>();
    m_window->startGuardTimer().setInterval(testsupport::kShortGuard);
    widget<QLineEdit>("lineEdit_fps")->setText(QStringLiteral("30"));
}

void TestPlayback::cleanup()
{
    m_window.reset();
    FileChooser::setChooser({});
    m_work.leave();
}

// N frames give N frame packets between the start and the stop packet; the window ends by itself
// and keeps the pattern buttons disabled. The preview follows to the last frame, so every shown
// preview was handed back to the thread.
void TestPlayback::playsToTheEnd()
{
    const std::vector<int> grays{40, 120, 200, 90};
    chooseVideo(video("four.mp4", grays));
    // Slow enough that the window always shows a preview before the next one is due.
    widget<QLineEdit>("lineEdit_fps")->setText(QStringLiteral("10"));
    QVERIFY(openBoard());

    startButton()->click();
    EXPECT_CONTROLS("Stop", false, false);
    QVERIFY(QTest::qWaitFor([&] { return startButton()->text() == QLatin1String("Start"); }, kHangTimeoutMs));
    EXPECT_CONTROLS("Start", true, false);

    const std::vector<Bytes> writes = m_backend->writes();
    QCOMPARE(writes.size(), grays.size() + 2);
    QCOMPARE(writes.front(), kOutputStart);
    QCOMPARE(writes.back(), kOutputStop);
    const std::vector<Bytes> frames = framesFrom(writes);
    QCOMPARE(frames.size(), grays.size());
    for (size_t i = 0; i < grays.size(); ++i)
        QVERIFY2(near(centreGray(frames[i]), grays[i]), qPrintable(QString::number(centreGray(frames[i]))));
    QVERIFY2(near(previewGray(), grays.back()), qPrintable(QString::number(previewGray())));
    // The preview is the panel's image: pixel for pixel the last frame the board got.
    const QImage shown = testsupport::previewImage(*m_window);
    QCOMPARE(shown.size(), QSize(DevicePacket::kFrameSide, DevicePacket::kFrameSide));
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            QCOMPARE(shown.constScanLine(y)[x],
                     frames.back()[2 + 2 * (y * DevicePacket::kFrameSide + x) + 1]);

    // Ended -> Playing -> Idle: only the "Stop" press enables the pattern buttons again. The file
    // played is opened again first, off the GUI thread.
    widget<QCheckBox>("loopcheckBox")->setChecked(true);
    pastGuard();
    startButton()->click();
    QVERIFY(testsupport::waitForVideoOpen(*m_window));
    EXPECT_CONTROLS("Stop", false, false);
    pastGuard();
    startButton()->click();
    EXPECT_CONTROLS("Start", true, true);
}

// Loop play goes from the last frame back to the first without a stop; "Stop" is the last write.
void TestPlayback::loopPlayRewindsUntilStop()
{
    chooseVideo(video("two.mp4", {60, 180}));
    widget<QCheckBox>("loopcheckBox")->setChecked(true);
    widget<QLineEdit>("lineEdit_fps")->setText(QStringLiteral("60"));
    QVERIFY(openBoard());

    startButton()->click();
    QVERIFY(waitForFrames(6));
    pastGuard();
    EXPECT_CONTROLS("Stop", false, false);

    startButton()->click();
    EXPECT_CONTROLS("Start", true, true);
    const int atStop = writeCalls();
    QTest::qWait(kQuietMs);
    QCOMPARE(writeCalls(), atStop);

    const std::vector<Bytes> writes = m_backend->writes();
    QCOMPARE(writes.front(), kOutputStart);
    QCOMPARE(writes.back(), kOutputStop);
    QCOMPARE(std::count(writes.begin(), writes.end(), kOutputStop), 1);
    const std::vector<Bytes> frames = framesFrom(writes);
    QCOMPARE(frames.size(), writes.size() - 2);
    for (size_t i = 0; i < frames.size(); ++i)
        QVERIFY2(near(centreGray(frames[i]), i % 2 ? 180 : 60), qPrintable(QString::number(i)));
}

void TestPlayback::noDeviceStillPreviews()
{
    chooseVideo(video("one.mp4", {150}));
    widget<QCheckBox>("loopcheckBox")->setChecked(true);

    startButton()->click();
    EXPECT_CONTROLS("Stop", false, false);
    QVERIFY(QTest::qWaitFor([&] { return near(previewGray(), 150); }, kHangTimeoutMs));
    pastGuard();
    startButton()->click();
    EXPECT_CONTROLS("Start", true, true);
    QCOMPARE(writeCalls(), 0);
}

void TestPlayback::refusedStarts_data()
{
    QTest::addColumn<QString>("fps");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");

    const QString rate = QStringLiteral("frame rate");
    const QString open = QStringLiteral("Unable to open video file");
    QTest::newRow("empty frame rate") << QString() << "good.mp4" << rate;
    QTest::newRow("frame rate 0") << "0"
                                  << "good.mp4" << rate;
    QTest::newRow("not a video") << "30"
                                 << "text.mp4" << open;
    QTest::newRow("missing file") << "30"
                                  << "gone.mp4" << open;
    // Opens (FFmpeg takes it by its name as a one-picture stream) but gives no frame.
    QTest::newRow("no frame decodes") << "30"
                                      << "text.jpg"
                                      << "Unable to play video file: the video has no frame that decodes.";
}

// Nothing reaches the board, not even the output start packet, and the window stays idle. A file
// is refused when it is chosen (it is opened then), and leaves nothing chosen: "Start" then says so.
void TestPlayback::refusedStarts()
{
    QFETCH(QString, fps);
    QFETCH(QString, file);
    QFETCH(QString, message);

    video("good.mp4", {100, 100});
    for (const char *name : {"text.mp4", "text.jpg"}) {
        QFile text(m_work.filePath(QString::fromLatin1(name)));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("this is not a video\n");
    }

    testsupport::DialogAnswerer box;
    chooseVideo(m_work.filePath(file));
    const bool fileRefused = !message.contains(QLatin1String("frame rate"));
    QCOMPARE(box.seen.size(), fileRefused ? 1 : 0);
    widget<QLineEdit>("lineEdit_fps")->setText(fps);
    QVERIFY(openBoard());

    startButton()->click();
    QCOMPARE(box.seen.size(), fileRefused ? 2 : 1);
    QCOMPARE(box.seen[0].title, QStringLiteral("error"));
    QCOMPARE(box.seen[0].icon, QMessageBox::Critical);
    QVERIFY2(box.seen[0].text.contains(message), qPrintable(box.seen[0].text));
    if (fileRefused)
        QCOMPARE(box.seen[1].text, QStringLiteral("No File"));

    QTest::qWait(kQuietMs);
    QCOMPARE(writeCalls(), 0);
    EXPECT_CONTROLS("Start", true, true);
}

void TestPlayback::oneThreadAcrossFileChoices_data()
{
    QTest::addColumn<bool>("pictureFirst");
    QTest::newRow("video chosen during playback") << false;
    QTest::newRow("picture chosen during playback") << true;
}

// A file chosen during playback never leaves the first thread running beside a second one: once
// the next video plays, only its frames reach the board.
void TestPlayback::oneThreadAcrossFileChoices()
{
    QFETCH(bool, pictureFirst);
    const int grayA = 50;
    const int grayB = 210;
    const QString first = video("a.mp4", {grayA});
    const QString second = video("b.mp4", {grayB});
    const QString picture = m_work.filePath(QStringLiteral("p.jpg"));
    QVERIFY(cv::imwrite(picture.toStdString(), cv::Mat(32, 32, CV_8UC3, cv::Scalar(90, 90, 90))));
    widget<QCheckBox>("loopcheckBox")->setChecked(true);
    widget<QLineEdit>("lineEdit_fps")->setText(QStringLiteral("60"));
    chooseVideo(first);
    QVERIFY(openBoard());

    startButton()->click();
    QVERIFY(waitForFrames(3));
    if (pictureFirst) {
        choose("pushButton_OpenFile_jpg", picture);
    } else {
        chooseVideo(second);
        // The running thread keeps its own file until the next press.
        const int atChoice = writeCalls();
        QVERIFY(QTest::qWaitFor([&] { return writeCalls() > atChoice; }, kHangTimeoutMs));
        EXPECT_CONTROLS("Stop", false, false);
    }

    pastGuard();
    startButton()->click(); // the picture branch or the video branch, each with caption "Stop"
    EXPECT_CONTROLS("Start", true, true);
    QCOMPARE(m_backend->writes().back(), kOutputStop);
    const int atStop = writeCalls();
    QTest::qWait(kQuietMs);
    QCOMPARE(writeCalls(), atStop);

    if (pictureFirst)
        chooseVideo(second);
    const size_t secondStart = m_backend->writes().size();
    pastGuard();
    startButton()->click();
    QVERIFY(waitForFrames(5, secondStart));
    pastGuard();
    startButton()->click();

    const std::vector<Bytes> writes = m_backend->writes();
    QCOMPARE(writes[secondStart], kOutputStart);
    QCOMPARE(writes.back(), kOutputStop);
    for (const Bytes &frame : framesFrom(writes, secondStart))
        QVERIFY2(near(centreGray(frame), grayB), qPrintable(QString::number(centreGray(frame))));
}

// A thread's queued frameStop may still be on its way when a press deletes the thread; arriving
// late, it must not end the next output or send a second stop packet.
void TestPlayback::lateSignalsOfADeletedThreadChangeNothing()
{
    // Long enough to outlast the start guard, so the second press is taken.
    const int frames = 90;
    widget<QLineEdit>("lineEdit_fps")->setText(QStringLiteral("60"));
    chooseVideo(video("short.mp4", std::vector<int>(frames, 70)));
    QVERIFY(openBoard());

    startButton()->click();
    pastGuard();
    // The press is queued before the thread ends, then the event loop is held until its
    // frameStop is queued behind the press.
    QMetaObject::invokeMethod(startButton(), &QPushButton::click, Qt::QueuedConnection);
    QElapsedTimer hang;
    hang.start();
    while (int(framesFrom(m_backend->writes()).size()) < frames && hang.elapsed() < kHangTimeoutMs)
        QThread::msleep(5);
    QThread::msleep(kQuietMs);

    QTest::qWait(kQuietMs);
    EXPECT_CONTROLS("Start", true, true);
    const std::vector<Bytes> writes = m_backend->writes();
    QCOMPARE(std::count(writes.begin(), writes.end(), kOutputStop), 1);
    QCOMPARE(writes.back(), kOutputStop);
}

// Closing the board drops the frames without stopping playback; closing the window then stops and
// joins the thread without a stop packet.
void TestPlayback::closeAndExitDuringPlayback()
{
    chooseVideo(video("loop.mp4", {120, 130}));
    widget<QCheckBox>("loopcheckBox")->setChecked(true);
    widget<QLineEdit>("lineEdit_fps")->setText(QStringLiteral("60"));
    QVERIFY(openBoard());

    startButton()->click();
    QVERIFY(waitForFrames(2));
    PortManager::instance()->closeDevice();
    const int atClose = writeCalls();
    QTest::qWait(kQuietMs);
    QCOMPARE(writeCalls(), atClose);
    EXPECT_CONTROLS("Stop", false, false);
    QVERIFY(QTest::qWaitFor([&] { return previewGray() >= 0; }, kHangTimeoutMs));

    m_window.reset();
    QVERIFY(!PortManager::instance());
    QCOMPARE(writeCalls(), atClose);
    const std::vector<Bytes> writes = m_backend->writes();
    QCOMPARE(std::count(writes.begin(), writes.end(), kOutputStop), 0);
}

void TestPlayback::endedDuringPlayback_data()
{
    QTest::addColumn<bool>("removal");
    QTest::newRow("CLOSE") << false;
    QTest::newRow("removal") << true;
}

// Many times over, for the sanitizers: "CLOSE"
// ends the playback the normal way (thread joined, output stop, mark) before the close, and a board that goes
// away mid-frame ends it with one box; either way nothing reaches the handle after its close and the window
// is idle again.
void TestPlayback::endedDuringPlayback()
{
    QFETCH(bool, removal);
    constexpr int kRepeats = 100;
    chooseVideo(video("loop.mp4", {120, 130}));
    widget<QCheckBox>("loopcheckBox")->setChecked(true);
    widget<QLineEdit>("lineEdit_fps")->setText(QStringLiteral("60"));
    QPushButton *open = widget<QPushButton>("openButton");
    QVERIFY(
        QTest::qWaitFor([&] { return widget<QComboBox>("devicecomboBox")->count() > 0; }, kHangTimeoutMs));
    testsupport::DialogAnswerer boxes;

    for (int i = 0; i < kRepeats; ++i) {
        open->click();
        QCOMPARE(open->text(), QStringLiteral("CLOSE"));
        pastGuard();
        m_backend->clearCalls();
        startButton()->click();
        // From the second round on, the file played is opened again first.
        QVERIFY(testsupport::waitForVideoOpen(*m_window));
        QCOMPARE(startButton()->text(), QStringLiteral("Stop"));
        QVERIFY(waitForFrames(2));

        if (removal) {
            m_backend->removeDevice(kSerial);
            QTRY_COMPARE_WITH_TIMEOUT(open->text(), QStringLiteral("OPEN"), kHangTimeoutMs);
            m_backend->addDevice(kSerial);
        } else {
            open->click();
            QCOMPARE(open->text(), QStringLiteral("OPEN"));
        }
        EXPECT_CONTROLS("Start", true, true);
        QCOMPARE(boxes.seen.size(), removal ? i + 1 : 0);

        // The close is the last call: no thread still writes into the closed handle.
        QTest::qWait(10);
        const std::vector<d2xx::RecordedCall> calls = m_backend->calls();
        QCOMPARE(calls.back().function, std::string("FT_Close"));
        const std::vector<Bytes> writes = m_backend->writes();
        if (!removal) {
            QCOMPARE(writes[writes.size() - 2], kOutputStop);
            QCOMPARE(writes.back(), Bytes({0xFF, 0xFE, 0x0D, 0x0A}));
        } else {
            QCOMPARE(std::count(writes.begin(), writes.end(), kOutputStop), 0);
        }
    }
    if (removal)
        QVERIFY2(
            boxes.texts().first().startsWith(QStringLiteral("Board A1 was lost. Playback ended at frame ")),
            qPrintable(boxes.texts().first()));
}

QTEST_MAIN(TestPlayback)
#include "tst_playback.moc"
