// A chosen video opens off the GUI thread, through the real window on a scripted board. A named
// pipe stands for a file on a slow share: its open blocks until the test writes a clip into it, or
// closes it unwritten (the open then fails).

#include "kelvane.h"

#include "device_packet.h"
#include "dialog_answerer.h"
#include "file_chooser.h"
#include "folders.h"
#include "gray_clip.h"
#include "log_file.h"
#include "panel_preview.h"
#include "scripted_board.h"
#include "timers.h"
#include "widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>

#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using testsupport::button;
using testsupport::child;
using testsupport::edit;

namespace {

constexpr int kWaitMs = 30000;
// Long enough for a window that would still act on a dropped open to have done so.
constexpr int kQuietMs = 300;
constexpr int kGrayOld = 60;
constexpr int kGrayNew = 200;
constexpr int kGrayTolerance = 4;

// A named pipe an open blocks on. feed() writes `bytes` into it from a thread of its own, once a
// reader has it open, and closes it: the reader then reads them and the end of the file.
class BlockingFile
{
  public:
    explicit BlockingFile(QString path) : m_path(std::move(path))
    {
        m_made = ::mkfifo(QFile::encodeName(m_path).constData(), 0600) == 0;
    }
    ~BlockingFile()
    {
        stopFeeding();
        ::unlink(QFile::encodeName(m_path).constData());
    }
    bool made() const { return m_made; }
    const QString &path() const { return m_path; }

    // `after`: how long the feeder waits first (the window may be closing meanwhile).
    void feed(QByteArray bytes, std::chrono::milliseconds after = std::chrono::milliseconds(0))
    {
        stopFeeding();
        m_stop = false;
        m_fed = false;
        m_feeder = std::thread([this, bytes = std::move(bytes), after] {
            std::this_thread::sleep_for(after);
            const QByteArray name = QFile::encodeName(m_path);
            int fd = -1;
            // Without a reader, a non-blocking open of the write end fails with ENXIO.
            while (!m_stop && (fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (fd < 0)
                return;
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            for (qsizetype at = 0; at < bytes.size();) {
                const ssize_t n = ::write(fd, bytes.constData() + at, size_t(bytes.size() - at));
                if (n <= 0)
                    break;
                at += n;
            }
            ::close(fd);
            m_fed = true;
        });
    }
    // The feeder has found the reader and closed its end.
    bool fed() const { return m_fed; }

  private:
    void stopFeeding()
    {
        m_stop = true;
        if (m_feeder.joinable())
            m_feeder.join();
    }

    QString m_path;
    bool m_made = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_fed{false};
    std::thread m_feeder;
};

int centreGray(const QImage &image)
{
    return image.isNull() ? -1 : qGray(image.pixel(image.width() / 2, image.height() / 2));
}

bool near(int gray, int expected)
{
    return std::abs(gray - expected) <= kGrayTolerance;
}

// The centre gray of a video frame packet: each pixel is a zero byte, then its gray byte.
int packetGray(const QByteArray &packet)
{
    const int side = DevicePacket::kFrameSide;
    return quint8(packet.at(2 + (side / 2 * side + side / 2) * 2 + 1));
}

bool isFrame(const QByteArray &packet)
{
    return packet.size() == DevicePacket::packetLength(DevicePacket::kFramePayload) &&
           quint8(packet.at(1)) == quint8(DevicePacket::VideoFrame);
}

// Empty when the writes are an output start and then frames of `gray` only; else what is wrong.
QString notOnlyFramesOf(const QList<QByteArray> &sent, int gray)
{
    if (sent.isEmpty() || sent.first() != DevicePacket::outputStart())
        return QStringLiteral("the first write is not the output start");
    for (qsizetype i = 1; i < sent.size(); ++i)
        if (isFrame(sent.at(i)) && !near(packetGray(sent.at(i)), gray))
            return QStringLiteral("write %1 is a frame of gray %2").arg(i).arg(packetGray(sent.at(i)));
    return {};
}

} // namespace

class TestVideoOpen : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowStaysLiveWhileOpening();
    void newerChoiceSupersedesTheOpen();
    void startDuringAnOpen_data();
    void startDuringAnOpen();
    void startOnAPlayedFileOpensItAgain();
    void closingDuringAnOpenJoins();

  private:
    QList<QByteArray> writes() const { return testsupport::writtenPackets(*m_backend); }
    // A clip of flat frames of `gray`, as a stream that reads through a pipe (MPEG-TS).
    QByteArray clipBytes(int gray, int frames);
    void choose(const QString &path)
    {
        m_chosen = path;
        button(*m_window, "pushButton_OpenFile_mp4")->click();
    }
    void press(const char *name)
    {
        // A start guard still running from an earlier press would swallow this one.
        m_window->startGuardTimer().stop();
        button(*m_window, name)->click();
    }
    bool openBoard()
    {
        auto *combo = child<QComboBox>(*m_window, "devicecomboBox");
        if (!QTest::qWaitFor([&] { return combo->count() > 0; }, kWaitMs))
            return false;
        button(*m_window, "openButton")->click();
        m_backend->clearCalls();
        return button(*m_window, "openButton")->text() == QLatin1String("CLOSE");
    }
    QString facts() const { return child<QLabel>(*m_window, PanelPreview::kFactsName)->text(); }
    QString startCaption() const { return button(*m_window, "startButton")->text(); }

    testsupport::RuntimeFolder m_runtime;
    testsupport::WorkFolder m_work;
    std::shared_ptr<d2xx::ScriptedBackend> m_backend;
    std::unique_ptr<Kelvane> m_window;
    QString m_chosen;
    QString m_old; // a clip of kGrayOld, chosen first in every test
};

void TestVideoOpen::initTestCase()
{
    QVERIFY(m_runtime.install());
}

void TestVideoOpen::init()
{
    QVERIFY(m_work.enter());
    m_backend = testsupport::installScriptedBackend({"A1"});
    m_old = m_work.filePath(QStringLiteral("old.mp4"));
    QVERIFY(testsupport::writeGrayClip(m_old, std::vector<int>(30, kGrayOld)));
    FileChooser::setChooser(
        [this](QWidget *, const QString &, const QString &, const QString &) { return m_chosen; });
    m_window = std::make_unique<Kelvane>();
    m_window->show();
    edit(*m_window, "lineEdit_fps")->setText(QStringLiteral("30"));
    child<QCheckBox>(*m_window, "loopcheckBox")->setChecked(false);
}

void TestVideoOpen::cleanup()
{
    m_window.reset();
    FileChooser::setChooser({});
    m_work.leave();
}

QByteArray TestVideoOpen::clipBytes(int gray, int frames)
{
    const QString path = m_work.filePath(QStringLiteral("fed%1.ts").arg(gray));
    if (!testsupport::writeGrayClip(path, std::vector<int>(frames, gray)))
        qFatal("cannot write the clip %s", qPrintable(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the clip %s", qPrintable(path));
    return file.readAll();
}

// While a file blocks its open, the window says it is opening, keeps the previous choice's picture
// and answers its buttons: the board takes "All ON" at once. A file that then does not open is
// refused with the usual box, and the previous choice is the choice again, line and all.
void TestVideoOpen::windowStaysLiveWhileOpening()
{
    testsupport::DialogAnswerer boxes;
    BlockingFile slow(m_work.filePath(QStringLiteral("share.mp4")));
    QVERIFY(slow.made());
    QVERIFY(openBoard());
    choose(m_old);
    QVERIFY(testsupport::waitForVideoOpen(*m_window));
    const QString oldFacts = facts();
    QVERIFY2(oldFacts.startsWith(QLatin1String("old.mp4: 64 x 48")), qPrintable(oldFacts));
    const QImage oldFrame = testsupport::previewImage(*m_window);
    QVERIFY(near(centreGray(oldFrame), kGrayOld));

    choose(slow.path());
    QVERIFY(m_window->videoOpening());
    QCOMPARE(facts(), QStringLiteral("Opening share.mp4..."));
    QCOMPARE(testsupport::previewImage(*m_window), oldFrame);
    press("pushButton_brightness");
    QCOMPARE(writes().size(), 2);
    QCOMPARE(writes().first(), DevicePacket::outputStart());
    QCOMPARE(button(*m_window, "pushButton_brightness")->text(), QStringLiteral("All OFF"));
    press("pushButton_brightness");
    QCOMPARE(writes().last(), DevicePacket::outputStop());
    QTest::qWait(kQuietMs);
    QVERIFY(m_window->videoOpening());
    QCOMPARE(boxes.seen.size(), 0);

    m_backend->clearCalls();
    slow.feed({});
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->videoOpening(), kWaitMs);
    QCOMPARE(
        boxes.texts(),
        QStringList{
            QStringLiteral("Unable to open video file:\n%1").arg(QDir::toNativeSeparators(slow.path()))});
    QCOMPARE(facts(), oldFacts);
    QCOMPARE(writes(), QList<QByteArray>());

    press("startButton");
    QCOMPARE(startCaption(), QStringLiteral("Stop"));
    QTRY_VERIFY_WITH_TIMEOUT(writes().size() >= 2, kWaitMs);
    QVERIFY(near(packetGray(writes().at(1)), kGrayOld));
}

// A second choice while the first still opens: the second is shown and played, and the first,
// opening fine later, is closed and dropped without a word.
void TestVideoOpen::newerChoiceSupersedesTheOpen()
{
    testsupport::DialogAnswerer boxes;
    BlockingFile slow(m_work.filePath(QStringLiteral("first.ts")));
    QVERIFY(slow.made());
    const QString second = m_work.filePath(QStringLiteral("second.mp4"));
    QVERIFY(testsupport::writeGrayClip(second, std::vector<int>(30, kGrayNew)));
    QVERIFY(openBoard());

    choose(slow.path());
    QCOMPARE(facts(), QStringLiteral("Opening first.ts..."));
    choose(second);
    QCOMPARE(facts(), QStringLiteral("Opening second.mp4..."));
    QVERIFY(testsupport::waitForVideoOpen(*m_window));
    QVERIFY2(facts().startsWith(QLatin1String("second.mp4: 64 x 48")), qPrintable(facts()));
    QVERIFY(near(centreGray(testsupport::previewImage(*m_window)), kGrayNew));
    QCOMPARE(m_window->videoOpensUnderWay(), 1);

    slow.feed(clipBytes(kGrayOld, 10));
    QTRY_COMPARE_WITH_TIMEOUT(m_window->videoOpensUnderWay(), 0, kWaitMs);
    QVERIFY(slow.fed());
    QTest::qWait(kQuietMs);
    QVERIFY2(facts().startsWith(QLatin1String("second.mp4: 64 x 48")), qPrintable(facts()));
    QVERIFY(near(centreGray(testsupport::previewImage(*m_window)), kGrayNew));
    QCOMPARE(boxes.seen.size(), 0);
    QCOMPARE(writes(), QList<QByteArray>());

    press("startButton");
    QTRY_VERIFY_WITH_TIMEOUT(writes().size() >= 4, kWaitMs);
    const QString wrong = notOnlyFramesOf(writes(), kGrayNew);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TestVideoOpen::startDuringAnOpen_data()
{
    QTest::addColumn<bool>("opens");  // the blocking file then opens (else it is refused)
    QTest::addColumn<bool>("picked"); // a picture is chosen while the press waits
    QTest::newRow("the new file opens") << true << false;
    QTest::newRow("the new file is refused") << false << false;
    QTest::newRow("a picture chosen meanwhile") << true << true;
}

// "Start" pressed while the newer choice opens never plays the older one: the press waits, sends
// nothing, and once the open ends the new file plays (or its box shows and nothing starts). A
// picture chosen meanwhile takes the choice and drops the press. The log says which.
void TestVideoOpen::startDuringAnOpen()
{
    QFETCH(bool, opens);
    QFETCH(bool, picked);
    testsupport::DialogAnswerer boxes;
    BlockingFile slow(m_work.filePath(QStringLiteral("new.ts")));
    QVERIFY(slow.made());
    const QString picture = m_work.filePath(QStringLiteral("flat.png"));
    QVERIFY(cv::imwrite(picture.toStdString(), cv::Mat(40, 40, CV_8UC1, cv::Scalar(120))));
    QVERIFY(openBoard());
    choose(m_old);
    QVERIFY(testsupport::waitForVideoOpen(*m_window));

    choose(slow.path());
    press("startButton");
    QCOMPARE(startCaption(), QStringLiteral("Start"));
    QCOMPARE(facts(), QStringLiteral("Opening new.ts... it starts once open"));
    // A second press while it waits changes nothing.
    press("startButton");
    QTest::qWait(kQuietMs);
    QCOMPARE(writes(), QList<QByteArray>());
    QVERIFY(m_window->videoOpening());
    if (picked) {
        m_chosen = picture;
        button(*m_window, "pushButton_OpenFile_jpg")->click();
        QVERIFY(!m_window->videoOpening());
        QVERIFY(facts().isEmpty());
    }

    // The press was taken long ago: the start that goes out arms the guard afresh.
    m_window->startGuardTimer().setInterval(testsupport::kDialogProofGuard);
    m_window->startGuardTimer().stop();
    slow.feed(opens ? clipBytes(kGrayNew, 60) : QByteArray());
    QTRY_COMPARE_WITH_TIMEOUT(m_window->videoOpensUnderWay(), 0, kWaitMs);
    if (opens && !picked) {
        QTRY_VERIFY_WITH_TIMEOUT(writes().size() >= 3, kWaitMs);
        QCOMPARE(startCaption(), QStringLiteral("Stop"));
        QVERIFY(m_window->startGuardTimer().isActive());
        const QString wrong = notOnlyFramesOf(writes(), kGrayNew);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QCOMPARE(boxes.seen.size(), 0);
    } else {
        QTest::qWait(kQuietMs);
        QCOMPARE(writes(), QList<QByteArray>());
        QCOMPARE(startCaption(), QStringLiteral("Start"));
        QCOMPARE(boxes.texts(), picked ? QStringList()
                                       : QStringList{QStringLiteral("Unable to open video file:\n%1")
                                                         .arg(QDir::toNativeSeparators(slow.path()))});
        // The choice before stands and is what the next press plays.
        press("startButton");
        QCOMPARE(startCaption(), QStringLiteral("Stop"));
        QTRY_VERIFY_WITH_TIMEOUT(!writes().isEmpty(), kWaitMs);
        // The picture's still, or the old video's first frame.
        QTRY_VERIFY_WITH_TIMEOUT(writes().size() >= 2, kWaitMs);
        QVERIFY2(near(packetGray(writes().at(1)), picked ? 120 : kGrayOld),
                 qPrintable(QString::number(packetGray(writes().at(1)))));
    }

    m_window.reset();
    const QString file = QDir::toNativeSeparators(slow.path());
    const QStringList log = testsupport::workMessages();
    QVERIFY2(log.count(QStringLiteral("Start waits for %1 to open.").arg(file)) == 1,
             qPrintable(log.join('\n')));
    const QString dropped = QStringLiteral("Start for %1 dropped: ").arg(file);
    const QString why =
        picked ? QStringLiteral("another file was chosen.") : QStringLiteral("it did not open.");
    QVERIFY2(log.contains(dropped + why) == !(opens && !picked), qPrintable(log.join('\n')));
}

// "Start" on a file played before opens it again as at its choice, off the GUI thread: the press
// waits, sends nothing meanwhile, and plays the file as it is then.
void TestVideoOpen::startOnAPlayedFileOpensItAgain()
{
    testsupport::DialogAnswerer boxes;
    BlockingFile slow(m_work.filePath(QStringLiteral("again.ts")));
    QVERIFY(slow.made());
    QVERIFY(openBoard());
    choose(slow.path());
    slow.feed(clipBytes(kGrayNew, 6));
    QVERIFY(testsupport::waitForVideoOpen(*m_window));
    press("startButton");
    QCOMPARE(startCaption(), QStringLiteral("Stop"));
    QTRY_COMPARE_WITH_TIMEOUT(startCaption(), QStringLiteral("Start"), kWaitMs);
    m_backend->clearCalls();

    // The pipe has no writer now: the open waits for the next one.
    press("startButton");
    QCOMPARE(startCaption(), QStringLiteral("Start"));
    QCOMPARE(facts(), QStringLiteral("Opening again.ts... it starts once open"));
    QTest::qWait(kQuietMs);
    QCOMPARE(writes(), QList<QByteArray>());
    QVERIFY(m_window->videoOpening());

    slow.feed(clipBytes(kGrayOld, 6));
    QTRY_VERIFY_WITH_TIMEOUT(writes().size() >= 3, kWaitMs);
    const QString wrong = notOnlyFramesOf(writes(), kGrayOld);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(boxes.seen.size(), 0);
}

// Closing the window while a choice opens (a press waiting for it) waits for the open, drops it,
// and sends nothing; run under the sanitizers this shows the open's thread gone in one place.
void TestVideoOpen::closingDuringAnOpenJoins()
{
    testsupport::DialogAnswerer boxes;
    BlockingFile slow(m_work.filePath(QStringLiteral("hung.ts")));
    QVERIFY(slow.made());
    QVERIFY(openBoard());
    choose(slow.path());
    press("startButton");
    // The file opens only once the window is going.
    slow.feed(clipBytes(kGrayNew, 10), std::chrono::milliseconds(kQuietMs));
    m_window.reset();
    QVERIFY(slow.fed());
    QCOMPARE(boxes.seen.size(), 0);
    for (const QByteArray &packet : writes())
        QVERIFY(!isFrame(packet) && packet != DevicePacket::outputStart());
}

QTEST_MAIN(TestVideoOpen)
#include "tst_video_open.moc"
