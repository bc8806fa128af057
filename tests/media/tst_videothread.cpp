// VideoThread against the real PortManager and LogManager, with a scripted board that records
// every write. Fixtures are short videos written on the fly.

#include "device_packet.h"
#include "folders.h"
#include "frame_queue.h"
#include "gray_image.h"
#include "log_manager.h"
#include "native_decoder.h"
#include "panel_fit.h"
#include "port_manager.h"
#include "rate_watch.h"
#include "scripted_board.h"
#include "videothread.h"

#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

namespace {

const char *const kSerial = "MEDIA-TEST";
constexpr int kPacketBytes = DevicePacket::packetLength(DevicePacket::kFramePayload);
constexpr int kHangTimeoutMs = 15000;
constexpr int kFastFps = 60;

// A distinct colour per frame, so order and the colour-to-gray step both show in the bytes.
cv::Scalar frameColour(int i)
{
    return cv::Scalar(20 + 25 * i, 60, 200 - 10 * i);
}
int expectedGray(int i)
{
    const cv::Scalar c = frameColour(i);
    return qRound(0.114 * c[0] + 0.587 * c[1] + 0.299 * c[2]);
}

// The gray of pixel (row, column) of a frame packet: after 0xFF and the command, two bytes a
// pixel, the gray second.
int packetGray(const QByteArray &packet, int row, int column)
{
    return quint8(packet[2 + 2 * (row * DevicePacket::kFrameSide + column) + 1]);
}

bool writeVideo(const QString &path, int frames, cv::Size size, double fps = 30)
{
    for (const char *fourcc : {"mp4v", "avc1"}) {
        cv::VideoWriter writer(path.toStdString(), cv::CAP_FFMPEG,
                               cv::VideoWriter::fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]), fps,
                               size);
        if (!writer.isOpened())
            continue;
        for (int i = 0; i < frames; ++i)
            writer.write(cv::Mat(size, CV_8UC3, frameColour(i)));
        return true;
    }
    return false;
}

// Runs ffmpeg with `args`; false (and the reason) when it is not installed or fails.
bool ffmpeg(const QStringList &args, QString *why)
{
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (exe.isEmpty()) {
        *why = QStringLiteral("ffmpeg is not installed");
        return false;
    }
    QProcess p;
    p.start(exe, QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        *why = QStringLiteral("ffmpeg failed: ") + QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    return true;
}

// Time that moves only when the thread sleeps (to the due time) or when a frame is scripted to be
// slow. mark() notes the time of an event, in milliseconds since the clock's start.
class StepClock : public PlaybackClock
{
  public:
    // The `frame`-th look at the clock (one per frame) finds it `late` further on: a slow read.
    StepClock(int frame, std::chrono::milliseconds late) : m_slowFrame(frame), m_late(late) {}

    time_point now() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_looks++ == m_slowFrame)
            m_time += m_late;
        return m_time;
    }
    void waitUntil(std::unique_lock<std::mutex> &, std::condition_variable &, time_point due,
                   const std::function<bool()> &stopped) override
    {
        if (stopped())
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_time = std::max(m_time, due);
    }
    void mark()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_marks << int(std::chrono::duration_cast<std::chrono::milliseconds>(m_time - time_point{}).count());
    }
    QList<int> marks() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_marks;
    }

  private:
    mutable std::mutex m_mutex;
    time_point m_time{};
    int m_looks = 0;
    const int m_slowFrame;
    const std::chrono::milliseconds m_late;
    QList<int> m_marks;
};

// Receives the two signals. Queued, as the window has them, or direct (on the worker, at the moment
// of emission), which makes the count of previews independent of how fast this thread runs.
class Receiver : public QObject
{
    Q_OBJECT
  public:
    enum Mode
    {
        Release,
        NeverRelease,
        ReleaseFirstTwiceAndForeign
    };

    // Declared before the thread it watches, so that the thread (whose destructor joins) goes first.
    explicit Receiver(Mode mode) : m_mode(mode) {}
    void attach(VideoThread *thread, Qt::ConnectionType type = Qt::DirectConnection)
    {
        m_thread = thread;
        connect(thread, &VideoThread::frameReady, this, &Receiver::onFrame, type);
        connect(thread, &VideoThread::frameStop, this, &Receiver::onStop, type);
    }
    void forgetThread()
    {
        QMutexLocker lock(&m_mutex);
        m_thread = nullptr;
    }
    int stops() const { return m_stops.load(); }
    QList<QImage> previews() const
    {
        QMutexLocker lock(&m_mutex);
        return m_previews;
    }

  private slots:
    void onStop() { ++m_stops; }
    void onFrame(QImage frame)
    {
        QMutexLocker lock(&m_mutex);
        m_previews << frame;
        if (!m_thread)
            return;
        if (m_mode == Release) {
            m_thread->releasePreview(frame);
        } else if (m_mode == ReleaseFirstTwiceAndForeign && m_previews.size() == 1) {
            m_thread->releasePreview(frame);
            m_thread->releasePreview(frame);
            m_thread->releasePreview(QImage(4, 4, QImage::Format_Grayscale8));
        }
    }

  private:
    mutable QMutex m_mutex;
    VideoThread *m_thread = nullptr;
    Mode m_mode;
    QList<QImage> m_previews;
    std::atomic<int> m_stops{0};
};

} // namespace

class TestVideoThread : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void playsEveryFrameOnceThenStops();
    void loopPlayRewindsWithoutStopping_data();
    void loopPlayRewindsWithoutStopping();
    void pacingKeepsItsScheduleOrStartsANewOne_data();
    void pacingKeepsItsScheduleOrStartsANewOne();
    void deletionDuringTheSleepWritesNothingMore();
    void previewsInFlightAreCapped_data();
    void previewsInFlightAreCapped();
    void unopenableFileSendsNothing_data();
    void unopenableFileSendsNothing();
    void awkwardInputsGiveFullFrames_data();
    void awkwardInputsGiveFullFrames();
    void anyDecodedTypeBecomesGray_data();
    void anyDecodedTypeBecomesGray();
    void nativeGrayFollowsTheDescribedPath_data();
    void nativeGrayFollowsTheDescribedPath();
    void turnFollowsTheDisplayMatrix_data();
    void turnFollowsTheDisplayMatrix();
    void fileThatOpensButYieldsNoFrameEnds_data();
    void fileThatOpensButYieldsNoFrameEnds();
    void readyFramesStayBoundedUnderASlowConsumer();
    void decoderThreadsFollowTheRate_data();
    void decoderThreadsFollowTheRate();
    void threadCountLeavesRoomForOtherWork_data();
    void threadCountLeavesRoomForOtherWork();
    void keptFramesPlayInOrder_data();
    void keptFramesPlayInOrder();
    void rateWatchAsksOnceForMoreThreads_data();
    void rateWatchAsksOnceForMoreThreads();
    void theFileIsOpenedOnce_data();
    void theFileIsOpenedOnce();
    void fitModes_data();
    void fitModes();

  private:
    QString fixture(const QString &name) const { return m_dir.filePath(name); }
    QList<QByteArray> framePackets() const;
    void playToEnd(const QString &path, QList<QByteArray> &packets, Receiver::Mode mode,
                   QList<QImage> *previews, bool loop = false);

    testsupport::WorkFolder m_dir;
    std::shared_ptr<d2xx::ScriptedBackend> m_board;
};

void TestVideoThread::initTestCase()
{
    // The log manager echoes every line to qDebug; two per frame drown the test's own output.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QVERIFY(m_dir.enter()); // ./Logs of the log manager
    m_board = testsupport::installScriptedBackend({kSerial});
    LogManager::createInstance();
    PortManager::createInstance();
    QVERIFY(PortManager::instance()->openDevice(QString::fromLatin1(kSerial)));
}

void TestVideoThread::cleanupTestCase()
{
    PortManager::destroyInstance();
    LogManager::destroyInstance();
    d2xx::setBackends({});
    m_dir.leave();
}

void TestVideoThread::init()
{
    m_board->clearCalls();
}

QList<QByteArray> TestVideoThread::framePackets() const
{
    return testsupport::writtenPackets(*m_board);
}

void TestVideoThread::playToEnd(const QString &path, QList<QByteArray> &packets, Receiver::Mode mode,
                                QList<QImage> *previews, bool loop)
{
    Receiver receiver(mode);
    VideoThread thread(path, kFastFps, loop);
    QVERIFY(thread.opened());
    receiver.attach(&thread);
    thread.start();
    QTRY_COMPARE_WITH_TIMEOUT(receiver.stops(), 1, kHangTimeoutMs);
    QVERIFY(thread.wait(kHangTimeoutMs));
    QCoreApplication::processEvents();
    QCOMPARE(receiver.stops(), 1);
    packets = framePackets();
    if (previews)
        *previews = receiver.previews();
}

// The preview is the panel's image: 360 x 360 gray, pixel for pixel what the packet carries.
static bool previewIsPacket(const QImage &preview, const QByteArray &packet)
{
    if (preview.format() != QImage::Format_Grayscale8 ||
        preview.size() != QSize(DevicePacket::kFrameSide, DevicePacket::kFrameSide) ||
        packet.size() != kPacketBytes)
        return false;
    for (int y = 0; y < preview.height(); ++y) {
        const uchar *row = preview.constScanLine(y);
        for (int x = 0; x < preview.width(); ++x) {
            if (row[x] != packetGray(packet, y, x))
                return false;
        }
    }
    return true;
}

// Checks the framing of every packet; the centre pixel of each is returned.
static QList<int> centreGrays(const QList<QByteArray> &packets)
{
    QList<int> grays;
    for (const QByteArray &p : packets) {
        if (p.size() != kPacketBytes || quint8(p[0]) != 0xFF || p[1] != 0x00 || !p.endsWith("\r\n"))
            return {};
        grays << packetGray(p, DevicePacket::kFrameSide / 2, DevicePacket::kFrameSide / 2);
    }
    return grays;
}

void TestVideoThread::playsEveryFrameOnceThenStops()
{
    constexpr int kFrames = 5;
    const QString path = fixture("five.mp4");
    QVERIFY(writeVideo(path, kFrames, cv::Size(64, 48)));

    QList<QByteArray> packets;
    QList<QImage> previews;
    playToEnd(path, packets, Receiver::Release, &previews);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(packets.size(), kFrames);
    QCOMPARE(previews.size(), kFrames);
    const QList<int> grays = centreGrays(packets);
    QCOMPARE(grays.size(), kFrames);
    for (int i = 0; i < kFrames; ++i) {
        QVERIFY2(
            qAbs(grays[i] - expectedGray(i)) <= 4,
            qPrintable(
                QString("frame %1: board gray %2, expected %3").arg(i).arg(grays[i]).arg(expectedGray(i))));
        QVERIFY(previewIsPacket(previews[i], packets[i]));
    }
    // Every preview owns its own pixels.
    QVERIFY(previews[0].constBits() != previews[1].constBits());
}

void TestVideoThread::loopPlayRewindsWithoutStopping_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("frames");
    QTest::newRow("mp4") << "mp4" << 4;
    // A still picture under a video name: seeking to its start yields nothing, so it is reopened.
    QTest::newRow("renamed JPEG") << "jpeg" << 1;
}

void TestVideoThread::loopPlayRewindsWithoutStopping()
{
    QFETCH(QString, kind);
    QFETCH(int, frames);
    const QString path = fixture("loop-" + kind + ".mp4");
    if (kind == "jpeg") {
        cv::Mat still(48, 64, CV_8UC3, frameColour(2));
        QVERIFY(cv::imwrite(fixture("still.jpg").toStdString(), still));
        QFile::remove(path);
        QVERIFY(QFile::copy(fixture("still.jpg"), path));
    } else {
        QVERIFY(writeVideo(path, frames, cv::Size(64, 48)));
    }

    Receiver receiver(Receiver::Release);
    auto thread = std::make_unique<VideoThread>(path, kFastFps, true);
    receiver.attach(thread.get());
    thread->start();
    const int wanted = 2 * frames + 2;
    QTRY_VERIFY_WITH_TIMEOUT(int(m_board->writes().size()) >= wanted, kHangTimeoutMs);
    QVERIFY(!thread->isFinished());
    receiver.forgetThread();
    thread.reset();
    QCoreApplication::processEvents();

    QCOMPARE(receiver.stops(), 0);
    const QList<QByteArray> packets = framePackets();
    QVERIFY(!centreGrays(packets).isEmpty());
    for (int k = frames; k < wanted; ++k)
        QVERIFY2(packets[k] == packets[k % frames],
                 qPrintable(QString("packet %1 differs from %2").arg(k).arg(k % frames)));
}

void TestVideoThread::pacingKeepsItsScheduleOrStartsANewOne_data()
{
    QTest::addColumn<bool>("loop");
    QTest::addColumn<int>("slowFrame"); // -1: none
    QTest::addColumn<int>("lateMs");
    // When each frame went out, and for a file played to its end, when the end was told.
    QTest::addColumn<QList<int>>("times");
    // 10 frames per second over four frames: frame n is due at n x 100 ms from the first, and the
    // last one keeps its period before the end.
    QTest::newRow("on time") << false << -1 << 0 << QList<int>{0, 100, 200, 300, 400};
    // A frame up to a period late goes out at once and the schedule stays.
    QTest::newRow("late by less than a period") << false << 2 << 150 << QList<int>{0, 100, 250, 300, 400};
    // More than a period late: a new schedule from that frame, no burst to catch up.
    QTest::newRow("late by more than a period") << false << 2 << 250 << QList<int>{0, 100, 350, 450, 550};
    // Two frames in loop play: going back to the first adds no wait and keeps the schedule.
    QTest::newRow("rewind") << true << -1 << 0 << QList<int>{0, 100, 200, 300, 400, 500};
}

void TestVideoThread::pacingKeepsItsScheduleOrStartsANewOne()
{
    QFETCH(bool, loop);
    QFETCH(int, slowFrame);
    QFETCH(int, lateMs);
    QFETCH(QList<int>, times);

    const QString path = fixture(loop ? "paced-two.mp4" : "paced-four.mp4");
    QVERIFY(writeVideo(path, loop ? 2 : 4, cv::Size(64, 48)));
    auto clock = std::make_shared<StepClock>(slowFrame, std::chrono::milliseconds(lateMs));
    Receiver receiver(Receiver::Release);
    auto thread = std::make_unique<VideoThread>(path, 10, loop);
    thread->setClock(clock);
    receiver.attach(thread.get());
    // On the worker, just before the frame is written and when the end is told.
    connect(
        thread.get(), &VideoThread::frameReady, this, [clock] { clock->mark(); }, Qt::DirectConnection);
    connect(
        thread.get(), &VideoThread::frameStop, this, [clock] { clock->mark(); }, Qt::DirectConnection);
    thread->start();
    if (loop) {
        QTRY_VERIFY_WITH_TIMEOUT(clock->marks().size() >= times.size(), kHangTimeoutMs);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(receiver.stops(), 1, kHangTimeoutMs);
    }
    receiver.forgetThread();
    thread.reset();
    QCOMPARE(clock->marks().mid(0, times.size()), times);
    if (!loop)
        QCOMPARE(int(m_board->writes().size()), 4);
}

void TestVideoThread::deletionDuringTheSleepWritesNothingMore()
{
    const QString path = fixture("slow.mp4");
    QVERIFY(writeVideo(path, 3, cv::Size(64, 48)));

    Receiver receiver(Receiver::Release);
    auto thread = std::make_unique<VideoThread>(path, 1, false); // a one-second period
    receiver.attach(thread.get());
    thread->start();
    QTRY_COMPARE_WITH_TIMEOUT(int(m_board->writes().size()), 1, kHangTimeoutMs);
    receiver.forgetThread();
    thread.reset();
    QCOMPARE(int(m_board->writes().size()), 1);
    QCOMPARE(receiver.stops(), 0);
}

void TestVideoThread::previewsInFlightAreCapped_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("queued");
    QTest::addColumn<int>("expectedPreviews");
    // The cap, then the last frame's preview at the end, so that the window ends on the panel's image.
    QTest::newRow("never released, queued as in the window")
        << int(Receiver::NeverRelease) << true << VideoThread::kMaxPreviewsInFlight + 1;
    // One real release frees one place; a second release of it and a foreign image free none.
    QTest::newRow("released once, twice and a foreign image")
        << int(Receiver::ReleaseFirstTwiceAndForeign) << false << VideoThread::kMaxPreviewsInFlight + 2;
}

void TestVideoThread::previewsInFlightAreCapped()
{
    QFETCH(int, mode);
    QFETCH(bool, queued);
    QFETCH(int, expectedPreviews);
    constexpr int kFrames = 10;
    const QString path = fixture("cap.mp4");
    QVERIFY(writeVideo(path, kFrames, cv::Size(64, 48)));

    Receiver receiver{Receiver::Mode(mode)};
    VideoThread thread(path, kFastFps, false);
    receiver.attach(&thread, queued ? Qt::AutoConnection : Qt::DirectConnection);
    thread.start();
    QTRY_COMPARE_WITH_TIMEOUT(receiver.stops(), 1, kHangTimeoutMs);
    QVERIFY(thread.wait(kHangTimeoutMs));
    QCoreApplication::processEvents();

    const QList<QImage> previews = receiver.previews();
    QCOMPARE(previews.size(), expectedPreviews);
    const QList<QByteArray> packets = framePackets();
    QCOMPARE(packets.size(), kFrames); // the board gets every frame regardless
    QVERIFY(previewIsPacket(previews.last(), packets.last()));
}

void TestVideoThread::unopenableFileSendsNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("empty") << "empty";
    QTest::newRow("truncated, index at the end") << "truncated";
    QTest::newRow("audio only") << "audio";
}

void TestVideoThread::unopenableFileSendsNothing()
{
    QFETCH(QString, kind);
    const QString path = fixture("bad-" + kind + ".mp4");
    QFile::remove(path);
    if (kind == "empty") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (kind == "truncated") {
        const QString whole = fixture("whole.mp4");
        QVERIFY(writeVideo(whole, 10, cv::Size(64, 48)));
        QFile in(whole);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(in.read(in.size() / 2));
    } else if (kind == "audio") {
        QString why;
        if (!ffmpeg({"-f", "lavfi", "-i", "sine=d=0.5", "-c:a", "aac", path}, &why))
            QSKIP(qPrintable(why));
    }

    Receiver receiver(Receiver::Release);
    std::ostringstream captured;
    std::streambuf *old = std::cerr.rdbuf(captured.rdbuf());
    auto thread = std::make_unique<VideoThread>(path, kFastFps, true);
    std::cerr.rdbuf(old);

    QVERIFY(!thread->opened());
    QCOMPARE(thread->openOutcome(), Media::OpenOutcome::CannotOpen);
    QCOMPARE(QString::fromStdString(captured.str()), QString("Error: Unable to open video file.\n"));
    receiver.attach(thread.get());
    thread->start();
    QVERIFY(thread->wait(kHangTimeoutMs));
    QCoreApplication::processEvents();
    QCOMPARE(receiver.previews().size(), 0);
    QCOMPARE(receiver.stops(), 0);
    QCOMPARE(int(m_board->writes().size()), 0);
}

void TestVideoThread::awkwardInputsGiveFullFrames_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("frames"); // -1: at least one, the rest is lost with the file's tail
    QTest::addColumn<QSize>("videoSize");
    QTest::newRow("portrait") << "portrait" << 4 << QSize(90, 160);
    QTest::newRow("4K") << "4k" << 2 << QSize(3840, 2160);
    QTest::newRow("1x1") << "1x1" << 3 << QSize(1, 1);
    QTest::newRow("10-bit") << "10bit" << 3 << QSize(64, 48);
    QTest::newRow("variable frame rate") << "vfr" << 8 << QSize(64, 48);
    QTest::newRow("renamed JPEG") << "jpeg" << 1 << QSize(64, 48);
    QTest::newRow("truncated, index first") << "faststart-half" << -1 << QSize(320, 240);
}

void TestVideoThread::awkwardInputsGiveFullFrames()
{
    QFETCH(QString, kind);
    QFETCH(int, frames);
    QFETCH(QSize, videoSize);
    const QString path = fixture("odd-" + kind + ".mp4");
    QFile::remove(path);
    QString why;
    const QString w = QString::number(videoSize.width());
    const QString h = QString::number(videoSize.height());

    if (kind == "portrait" || kind == "4k") {
        QVERIFY(writeVideo(path, frames, cv::Size(videoSize.width(), videoSize.height())));
    } else if (kind == "jpeg") {
        QVERIFY(cv::imwrite(fixture("odd.jpg").toStdString(), cv::Mat(48, 64, CV_8UC3, frameColour(1))));
        QVERIFY(QFile::copy(fixture("odd.jpg"), path));
    } else if (kind == "1x1") {
        // The writers refuse 1x1; ffmpeg takes raw gray bytes.
        QFile raw(fixture("one.gray"));
        QVERIFY(raw.open(QIODevice::WriteOnly));
        raw.write("\x10\x80\xF0", frames);
        raw.close();
        if (!ffmpeg({"-f", "rawvideo", "-pix_fmt", "gray", "-s", "1x1", "-r", "10", "-i", raw.fileName(),
                     "-c:v", "libx264", "-pix_fmt", "yuv444p", path},
                    &why))
            QSKIP(qPrintable(why));
    } else if (kind == "10bit") {
        if (!ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10", "-frames:v", QString::number(frames),
                     "-c:v", "libx264", "-pix_fmt", "yuv420p10le", path},
                    &why))
            QSKIP(qPrintable(why));
    } else if (kind == "vfr") {
        if (!ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10", "-frames:v", QString::number(frames),
                     "-vf", "setpts='if(lt(N,4),N/10,N/3)/TB'", "-fps_mode", "vfr", "-c:v", "libx264",
                     "-pix_fmt", "yuv420p", path},
                    &why))
            QSKIP(qPrintable(why));
    } else if (kind == "faststart-half") {
        const QString whole = fixture("faststart.mp4");
        if (!ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + w + "x" + h + ":rate=30", "-frames:v", "40",
                     "-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart", whole},
                    &why))
            QSKIP(qPrintable(why));
        QFile in(whole);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(in.read(in.size() / 2));
    }

    QList<QByteArray> packets;
    QList<QImage> previews;
    playToEnd(path, packets, Receiver::Release, &previews);
    if (QTest::currentTestFailed())
        return;

    if (frames < 0)
        QVERIFY(!packets.isEmpty());
    else
        QCOMPARE(packets.size(), frames);
    QCOMPARE(centreGrays(packets).size(), packets.size()); // all 360x360 video frames
    QCOMPARE(previews.size(), packets.size());
    for (int i = 0; i < previews.size(); ++i)
        QVERIFY(previewIsPacket(previews[i], packets[i]));
}

void TestVideoThread::anyDecodedTypeBecomesGray_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QList<double>>("pixel");
    QTest::addColumn<int>("gray"); // -1: refused

    const QList<double> red8{0, 0, 255, 255};
    const QList<double> red16{0, 0, 65535, 65535};
    QTest::newRow("8UC1") << CV_8UC1 << QList<double>{77} << 77;
    QTest::newRow("8UC2 (first channel)") << CV_8UC2 << QList<double>{7, 200} << 7;
    QTest::newRow("8UC3 BGR") << CV_8UC3 << red8 << 76;
    QTest::newRow("8UC4 BGRA") << CV_8UC4 << red8 << 76;
    QTest::newRow("16UC1") << CV_16UC1 << QList<double>{100 * 257} << 100;
    QTest::newRow("16UC3") << CV_16UC3 << red16 << 76;
    QTest::newRow("16UC4") << CV_16UC4 << red16 << 76;
    QTest::newRow("32FC1 0..1") << CV_32FC1 << QList<double>{1.0} << 255;
    QTest::newRow("6 channels") << CV_MAKETYPE(CV_8U, 6) << QList<double>{1} << -1;
}

void TestVideoThread::anyDecodedTypeBecomesGray()
{
    QFETCH(int, type);
    QFETCH(QList<double>, pixel);
    QFETCH(int, gray);

    cv::Mat src(3, 5, type);
    if (CV_MAT_CN(type) <= 4) {
        cv::Scalar s;
        for (int i = 0; i < pixel.size() && i < 4; ++i)
            s[i] = pixel[i];
        src = s;
    } else {
        std::memset(src.data, 1, src.total() * src.elemSize());
    }
    cv::Mat out;
    QCOMPARE(Media::toGray8(src, out), gray >= 0);
    QVERIFY(!Media::toGray8(cv::Mat(), out));
    if (gray < 0)
        return;
    QCOMPARE(out.type(), CV_8UC1);
    QCOMPARE(out.size(), cv::Size(5, 3));
    QVERIFY2(qAbs(int(out.at<quint8>(2, 4)) - gray) <= 1, qPrintable(QString::number(out.at<quint8>(2, 4))));
}

void TestVideoThread::nativeGrayFollowsTheDescribedPath_data()
{
    using Conversion = Media::NativeDecoder::Conversion;
    QTest::addColumn<QStringList>("source"); // ffmpeg input and filter arguments
    QTest::addColumn<QStringList>("encode"); // ffmpeg output arguments
    QTest::addColumn<int>("conversion");     // -1: either

    // Colour bars with noise on every plane: saturated edges and random chroma.
    const auto bars = [](const QString &size, const QString &more = QString()) {
        return QStringList{
            "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=10", "-vf", "noise=alls=40:allf=t" + more};
    };
    const QStringList x264{"-c:v", "libx264", "-pix_fmt", "yuv420p"};
    const int fast = int(Conversion::Fast);
    const int exact = int(Conversion::Exact);
    QTest::newRow("1080p 4:2:0") << bars("1920x1080") << x264 << fast;
    QTest::newRow("360p 4:2:0") << bars("640x360") << x264 << fast;
    QTest::newRow("202x150, not a whole number of blocks") << bars("202x150") << x264 << fast;
    QTest::newRow("2x2") << bars("2x2") << x264 << fast;
    QTest::newRow("HEVC 4:2:0") << bars("320x240") << QStringList{"-c:v", "libx265", "-pix_fmt", "yuv420p"}
                                << fast;
    QTest::newRow("variable frame rate") << bars("96x64", ",setpts='if(lt(N,2),N/10,N/3)/TB'")
                                         << (x264 + QStringList{"-fps_mode", "vfr"}) << fast;
    const QStringList x264TenBit{"-c:v", "libx264", "-pix_fmt", "yuv420p10le"};
    const QStringList x265TenBit{"-c:v", "libx265", "-pix_fmt", "yuv420p10le"};
    QTest::newRow("10-bit") << bars("160x90") << x264TenBit << fast;
    QTest::newRow("1080p 10-bit") << bars("1920x1080") << x264TenBit << fast;
    QTest::newRow("HEVC 10-bit") << bars("320x240") << x265TenBit << fast;
    QTest::newRow("1080p HEVC 10-bit") << bars("1920x1080") << x265TenBit << fast;
    QTest::newRow("10-bit, not a whole number of blocks") << bars("202x150") << x264TenBit << fast;
    QTest::newRow("10-bit, odd height") << bars("96x63") << x265TenBit << fast;
    // FFV1 codes the picture's own size, where the others round it up to their blocks.
    const QStringList ffv1TenBit{"-c:v", "ffv1", "-pix_fmt", "yuv420p10le", "-f", "matroska"};
    QTest::newRow("10-bit, coded with few rows") << bars("64x8") << ffv1TenBit << exact;
    QTest::newRow("10-bit, coded at its own size") << bars("96x66") << ffv1TenBit << fast;
    QTest::newRow("4:2:2") << bars("160x90") << QStringList{"-c:v", "libx264", "-pix_fmt", "yuv422p"}
                           << exact;
    QTest::newRow("4:4:4, odd size") << bars("101x75")
                                     << QStringList{"-c:v", "libx264", "-pix_fmt", "yuv444p"} << exact;
    QTest::newRow("full range") << bars("160x90") << QStringList{"-c:v", "libx264", "-pix_fmt", "yuvj420p"}
                                << fast;
    QTest::newRow("1080p full range")
        << bars("1920x1080") << QStringList{"-c:v", "libx264", "-pix_fmt", "yuvj420p"} << fast;
    QTest::newRow("MPEG-4 part 2") << bars("160x90") << QStringList{"-c:v", "mpeg4", "-pix_fmt", "yuv420p"}
                                   << -1;
}

// Every frame of the native path within one gray level of OpenCV's capture, BGR to gray and the
// bilinear resize, on every pixel; and the conversion it took.
void TestVideoThread::nativeGrayFollowsTheDescribedPath()
{
    QFETCH(QStringList, source);
    QFETCH(QStringList, encode);
    QFETCH(int, conversion);
    constexpr int kFrames = 3;
    const QString path = fixture("gray-" + QString(QTest::currentDataTag()).replace(' ', '_') + ".mp4");
    QString why;
    if (!ffmpeg(source + QStringList{"-frames:v", QString::number(kFrames)} + encode + QStringList{path},
                &why))
        QSKIP(qPrintable(why));

    cv::VideoCapture reference(path.toStdString(), cv::CAP_FFMPEG);
    Media::NativeDecoder native;
    QVERIFY(reference.isOpened());
    QCOMPARE(native.open(path.toStdString()), Media::OpenOutcome::Opened);
    cv::Mat frame, gray, expected;
    cv::Mat panel(Media::kPanelSide, Media::kPanelSide, CV_8UC1);
    int frames = 0;
    while (reference.read(frame)) {
        QVERIFY2(native.next(panel), qPrintable(QString("frame %1 missing").arg(frames)));
        QVERIFY(Media::toGray8(frame, gray));
        cv::resize(gray, expected, cv::Size(Media::kPanelSide, Media::kPanelSide), 0, 0, cv::INTER_LINEAR);
        cv::Mat difference;
        cv::absdiff(panel, expected, difference);
        double largest = 0;
        cv::minMaxLoc(difference, nullptr, &largest);
        QVERIFY2(largest <= Media::NativeDecoder::kGrayTolerance,
                 qPrintable(QString("frame %1: %2 levels apart").arg(frames).arg(largest)));
        if (conversion >= 0)
            QCOMPARE(int(native.conversion()), conversion);
        ++frames;
    }
    QCOMPARE(frames, kFrames);
    QVERIFY(!native.next(panel));
}

void TestVideoThread::turnFollowsTheDisplayMatrix_data()
{
    QTest::addColumn<int>("decoder");
    QTest::addColumn<int>("rotate"); // the stream's rotation tag, which the muxer writes as its matrix
    for (const auto &[decoder, name] :
         {std::pair{Media::Decoder::Native, "native"}, {Media::Decoder::OpenCv, "opencv"}}) {
        for (int rotate : {0, 90, 180, 270, -90, -180, -270})
            QTest::addRow("%s %d", name, rotate) << int(decoder) << rotate;
    }
}

// A picture that is wider than high, with its display matrix set afterwards, reaches the panel as
// the FFmpeg tool itself shows it: its upright picture, gray, stretched to the panel.
void TestVideoThread::turnFollowsTheDisplayMatrix()
{
    QFETCH(int, decoder);
    QFETCH(int, rotate);
    const QString plain = fixture("turn-plain.mp4");
    QString why;
    if (!QFile::exists(plain) &&
        !ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=10", "-vf", "noise=alls=40:allf=t",
                 "-frames:v", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", plain},
                &why))
        QSKIP(qPrintable(why));
    const QString path = fixture(QStringLiteral("turn%1.mp4").arg(rotate));
    const QString shown = fixture(QStringLiteral("turn%1.png").arg(rotate));
    if (!ffmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=" + QString::number(rotate), path},
                &why) ||
        !ffmpeg({"-i", path, "-frames:v", "1", shown}, &why))
        QSKIP(qPrintable(why));
    cv::Mat gray, expected;
    QVERIFY(Media::toGray8(cv::imread(shown.toStdString(), cv::IMREAD_COLOR), gray));
    QCOMPARE(gray.cols < gray.rows, rotate % 180 != 0); // the tool turned it as the tag says
    cv::resize(gray, expected, cv::Size(Media::kPanelSide, Media::kPanelSide), 0, 0, cv::INTER_LINEAR);

    const std::unique_ptr<Media::FrameSource> source =
        Media::makeFrameSource(Media::Decoder(decoder), kFastFps);
    QCOMPARE(source->open(path.toStdString()), Media::OpenOutcome::Opened);
    cv::Mat panel(Media::kPanelSide, Media::kPanelSide, CV_8UC1);
    QVERIFY(source->next(panel));
    cv::Mat difference;
    cv::absdiff(panel, expected, difference);
    double largest = 0;
    cv::minMaxLoc(difference, nullptr, &largest);
    QVERIFY2(largest <= Media::NativeDecoder::kGrayTolerance,
             qPrintable(QString("%1 levels apart").arg(largest)));
    if (const auto *native = dynamic_cast<const Media::NativeDecoder *>(source.get()))
        QCOMPARE(native->conversion(), Media::NativeDecoder::Conversion::Fast);
}

void TestVideoThread::fileThatOpensButYieldsNoFrameEnds_data()
{
    QTest::addColumn<bool>("loop");
    QTest::newRow("once") << false;
    QTest::newRow("loop play") << true; // the rewind and the reopen give nothing either: it ends
}

// An index at the front and not one picture behind it: the file opens, nothing is sent, the end comes.
void TestVideoThread::fileThatOpensButYieldsNoFrameEnds()
{
    QFETCH(bool, loop);
    const QString whole = fixture("index-first.mp4");
    const QString path = fixture("index-only.mp4");
    QString why;
    if (!ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10", "-frames:v", "5", "-c:v", "libx264",
                 "-pix_fmt", "yuv420p", "-movflags", "+faststart", whole},
                &why))
        QSKIP(qPrintable(why));
    QFile in(whole);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    const qsizetype mdat = bytes.indexOf("mdat");
    QVERIFY(mdat > 0);
    QFile::remove(path);
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(bytes.left(mdat + 4));
    out.close();
    for (const Media::Decoder decoder : {Media::Decoder::Native, Media::Decoder::OpenCv})
        QCOMPARE(Media::makeFrameSource(decoder, kFastFps)->open(path.toStdString()),
                 Media::OpenOutcome::NoFrameDecodes);

    QList<QByteArray> packets;
    QList<QImage> previews;
    playToEnd(path, packets, Receiver::Release, &previews, loop);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(previews.size(), 0);
    QCOMPARE(packets.size(), 0);
}

void TestVideoThread::decoderThreadsFollowTheRate_data()
{
    QTest::addColumn<int>("decoder");
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("expected");
    const int native = int(Media::Decoder::Native);
    const int choose = Media::kChooseDecoderThreads;
    QTest::newRow("one thread keeps a slow rate") << native << 1 << choose << 1;
    QTest::newRow("no thread keeps an absurd rate: the most")
        << native << 1000000 << choose << std::max(2, Media::NativeDecoder::coreCount());
    QTest::newRow("a given count is kept") << native << 1 << 3 << 3;
    QTest::newRow("automatic") << native << 1 << 0 << 0;
    QTest::newRow("OpenCV's capture chooses its own") << int(Media::Decoder::OpenCv) << 60 << choose << 0;
}

// The count is chosen once, when the file opens, and kept by the reopens of loop play; the whole
// file still plays from its first frame after the probe has read some of it.
void TestVideoThread::decoderThreadsFollowTheRate()
{
    QFETCH(int, decoder);
    QFETCH(int, fps);
    QFETCH(int, given);
    QFETCH(int, expected);
    constexpr int kFrames = Media::NativeDecoder::kProbeWarmupFrames + Media::NativeDecoder::kProbeFrames + 2;
    const QString path = fixture("probe.mp4");
    QVERIFY(writeVideo(path, kFrames, cv::Size(64, 48)));

    VideoThread thread(path, fps, false, VideoThread::Pacing::Deadline, Media::Decoder(decoder), given);
    QVERIFY(thread.opened());
    QCOMPARE(thread.decoderThreads(), expected);

    if (decoder != int(Media::Decoder::Native))
        return;
    Media::NativeDecoder native(given, fps);
    QCOMPARE(native.open(path.toStdString()), Media::OpenOutcome::Opened);
    cv::Mat panel(Media::kPanelSide, Media::kPanelSide, CV_8UC1);
    int frames = 0;
    while (native.next(panel))
        ++frames;
    QCOMPARE(frames, kFrames);
    QCOMPARE(native.open(path.toStdString()), Media::OpenOutcome::Opened); // as loop play reopens
    QCOMPARE(native.decoderThreads(), expected);
    QVERIFY(native.next(panel));
}

void TestVideoThread::threadCountLeavesRoomForOtherWork_data()
{
    QTest::addColumn<double>("msPerFrame"); // on one thread, at 60 fps
    QTest::addColumn<int>("busy");          // other threads running
    QTest::addColumn<int>("expected");
    const int cores = std::max(2, Media::NativeDecoder::coreCount());
    // 25 ms a frame takes 3 cores at 60 fps with the headroom: twice that where the machine has room.
    const int some = 12 <= cores ? 6 : cores;
    QTest::newRow("a light file") << 5.0 << 0 << 1;
    QTest::newRow("a light file on a full machine") << 5.0 << cores << 1;
    // Half the period is the line; a little over it stays on one thread.
    QTest::newRow("a little over the line") << 9.5 << 0 << 1;
    QTest::newRow("clearly over the line") << 12.0 << 0 << (6 <= cores ? 3 : cores);
    QTest::newRow("a few threads on a quiet machine") << 25.0 << 0 << some;
    QTest::newRow("beside work that leaves them their cores") << 25.0 << cores - 6 << some;
    QTest::newRow("beside work that leaves fewer: every core") << 25.0 << cores - 3 << cores;
}

void TestVideoThread::threadCountLeavesRoomForOtherWork()
{
    QFETCH(double, msPerFrame);
    QFETCH(int, busy);
    QFETCH(int, expected);
    QCOMPARE(Media::NativeDecoder::threadsFor(msPerFrame, 60, busy), expected);
}

void TestVideoThread::keptFramesPlayInOrder_data()
{
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("fit");      // set after the open
    QTest::addColumn<int>("rewindAt"); // frames given before a rewind, or -1
    QTest::addColumn<int>("changeAt"); // frames given before a new count of threads is asked, or -1
    const int choose = Media::kChooseDecoderThreads;
    const int stretch = int(Media::PanelFit::Stretch);
    const int fit = int(Media::PanelFit::Fit);
    // One thread goes on with the decoder that was timed; the most takes the packets read again.
    QTest::newRow("one thread") << 1 << choose << stretch << -1 << -1;
    QTest::newRow("the most threads") << 1000000 << choose << stretch << -1 << -1;
    QTest::newRow("one thread, fit after the open") << 1 << choose << fit << -1 << -1;
    QTest::newRow("the most threads, fit after the open") << 1000000 << choose << fit << -1 << -1;
    QTest::newRow("a given count, fit after the open") << 60 << 2 << fit << -1 << -1;
    QTest::newRow("the most threads, rewound among the kept") << 1000000 << choose << stretch << 2 << -1;
    // Taken at the next key frame, with nothing lost or given twice.
    QTest::newRow("a new count among the kept") << 1 << choose << stretch << -1 << 2;
    QTest::newRow("a new count after the kept") << 1 << choose << stretch << -1 << 13;
    QTest::newRow("a new count, then a rewind") << 1 << choose << stretch << 14 << 13;
    // The new decoder's first pictures reach the end of the file.
    QTest::newRow("a new count at the last key frame") << 1 << choose << stretch << -1 << 17;
}

// The frames decoded while the count is chosen come first and once, then the rest, in order: the
// same panels as a decoder on one given thread with the fit set before it opened.
void TestVideoThread::keptFramesPlayInOrder()
{
    QFETCH(int, fps);
    QFETCH(int, threads);
    QFETCH(int, fit);
    QFETCH(int, rewindAt);
    QFETCH(int, changeAt);
    constexpr int kFrames =
        2 * (Media::NativeDecoder::kProbeWarmupFrames + Media::NativeDecoder::kProbeFrames);
    constexpr int kNewCount = 4;
    const QString path = fixture("kept.mp4");
    QString why;
    // A key frame every fifth, distinct frames.
    if (!QFile::exists(path) &&
        !ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10", "-frames:v", QString::number(kFrames),
                 "-c:v", "libx264", "-g", "5", "-pix_fmt", "yuv420p", path},
                &why))
        QSKIP(qPrintable(why));
    const auto playAll = [](Media::NativeDecoder &decoder) {
        std::vector<cv::Mat> panels;
        cv::Mat panel(Media::kPanelSide, Media::kPanelSide, CV_8UC1);
        while (decoder.next(panel))
            panels.push_back(panel.clone());
        return panels;
    };
    Media::NativeDecoder reference(1);
    reference.setFit(Media::PanelFit(fit));
    QCOMPARE(reference.open(path.toStdString()), Media::OpenOutcome::Opened);
    const std::vector<cv::Mat> expected = playAll(reference);
    QCOMPARE(int(expected.size()), kFrames);

    Media::NativeDecoder decoder(threads, fps);
    QCOMPARE(decoder.open(path.toStdString()), Media::OpenOutcome::Opened);
    decoder.setFit(Media::PanelFit(fit));
    std::vector<cv::Mat> played;
    cv::Mat panel(Media::kPanelSide, Media::kPanelSide, CV_8UC1);
    for (int given = 0; given < std::max(rewindAt, changeAt); ++given) {
        if (given == changeAt)
            QVERIFY(decoder.changeDecoderThreads(kNewCount));
        QVERIFY(decoder.next(panel));
        played.push_back(panel.clone());
    }
    if (changeAt >= 0 && changeAt >= rewindAt)
        QVERIFY(decoder.changeDecoderThreads(kNewCount));
    if (rewindAt >= 0) {
        QVERIFY(decoder.rewind());
        played.clear();
    }
    for (const cv::Mat &rest : playAll(decoder))
        played.push_back(rest);
    QCOMPARE(int(played.size()), kFrames);
    for (int i = 0; i < kFrames; ++i)
        QVERIFY2(cv::countNonZero(played[size_t(i)] != expected[size_t(i)]) == 0,
                 qPrintable(QString("frame %1 differs").arg(i)));
    if (changeAt >= 0)
        QCOMPARE(decoder.decoderThreads(), kNewCount);
}

void TestVideoThread::rateWatchAsksOnceForMoreThreads_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("cores");
    QTest::addColumn<double>("delivered"); // of 60 fps
    QTest::addColumn<bool>("waited");      // the sender found no frame ready, every other frame
    QTest::addColumn<int>("wanted");       // what it asks for once the watch is over; 0: nothing
    QTest::newRow("the rate kept") << 2 << 16 << 60.0 << true << 0;
    QTest::newRow("behind, the link the cause") << 2 << 16 << 45.0 << false << 0;
    QTest::newRow("behind by a quarter") << 2 << 16 << 45.0 << true << 6;
    QTest::newRow("behind a little: one more at least") << 1 << 16 << 59.0 << true << 3;
    QTest::newRow("behind, at most the cores") << 6 << 8 << 40.0 << true << 8;
    QTest::newRow("already every core") << 8 << 8 << 40.0 << true << 0;
    QTest::newRow("a count not ours") << 0 << 8 << 40.0 << true << 0;
}

void TestVideoThread::rateWatchAsksOnceForMoreThreads()
{
    QFETCH(int, threads);
    QFETCH(int, cores);
    QFETCH(double, delivered);
    QFETCH(bool, waited);
    QFETCH(int, wanted);
    Media::RateWatch watch(60, threads, cores);
    QList<int> asked;
    for (int frame = 0; frame < 4 * 60; ++frame) {
        const auto at =
            PlaybackClock::time_point{} + std::chrono::microseconds(std::llround(frame * 1e6 / delivered));
        if (const int count = watch.sent(at, waited && frame % 2 == 1))
            asked << count;
    }
    QCOMPARE(asked, wanted > 0 ? QList<int>{wanted} : QList<int>{});
}

void TestVideoThread::theFileIsOpenedOnce_data()
{
    QTest::addColumn<int>("fps");
    QTest::newRow("one thread chosen") << 1;
    QTest::newRow("the most threads chosen") << 1000000;
}

// The open, the count's choice and the playback to the end open the file once (inotify counts
// every open of it).
void TestVideoThread::theFileIsOpenedOnce()
{
    QFETCH(int, fps);
    constexpr int kFrames = Media::NativeDecoder::kProbeWarmupFrames + Media::NativeDecoder::kProbeFrames + 4;
    const QString path = fixture("once.mp4");
    if (!QFile::exists(path))
        QVERIFY(writeVideo(path, kFrames, cv::Size(64, 48)));
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    QVERIFY(inotify_add_watch(watch, QFile::encodeName(path).constData(), IN_OPEN) >= 0);

    Receiver receiver(Receiver::Release);
    VideoThread thread(path, fps, false);
    QCOMPARE(thread.openOutcome(), Media::OpenOutcome::Opened);
    receiver.attach(&thread);
    thread.start();
    QTRY_COMPARE_WITH_TIMEOUT(receiver.stops(), 1, kHangTimeoutMs);
    QVERIFY(thread.wait(kHangTimeoutMs));
    QCOMPARE(int(m_board->writes().size()), kFrames);

    int opens = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;) {
        for (char *at = events; at < events + got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            opens += (event->mask & IN_OPEN) ? 1 : 0;
            at += sizeof(inotify_event) + event->len;
        }
    }
    QCOMPARE(opens, 1);
}

// The producer runs at most `capacity` frames ahead of a consumer that takes one at a time; closing
// lets the consumer drain what is queued, cancelling releases a producer that waits on a full queue.
void TestVideoThread::readyFramesStayBoundedUnderASlowConsumer()
{
    constexpr int kCapacity = VideoThread::kReadyFrames;
    constexpr int kItems = 10;
    Media::FrameQueue<int> queue(kCapacity);
    std::atomic<int> pushed{0};
    std::thread producer([&] {
        for (int i = 0; i < kItems; ++i) {
            if (!queue.push(i))
                return;
            ++pushed;
        }
        queue.close();
    });
    // A failed check returns at once; the producer is released and joined either way.
    const auto joinProducer = qScopeGuard([&] {
        queue.cancel();
        producer.join();
    });
    for (int taken = 0; taken < kItems; ++taken) {
        // The producer fills what the consumer left free, and not one frame more. Its count follows
        // push() returning, so both are waited for: a queue one past the bound never settles here.
        const int ahead = std::min(kCapacity, kItems - taken);
        QTRY_VERIFY_WITH_TIMEOUT(int(queue.size()) == ahead && pushed.load() - taken == ahead,
                                 kHangTimeoutMs);
        int item = -1;
        QVERIFY(queue.pop(item));
        QCOMPARE(item, taken);
    }
    int item = -1;
    QVERIFY(!queue.pop(item)); // closed and drained

    Media::FrameQueue<int> full(1);
    QVERIFY(full.push(1));
    std::atomic<bool> returned{false};
    std::atomic<bool> accepted{true};
    std::thread blocked([&] {
        accepted = full.push(2);
        returned = true;
    });
    full.cancel();
    blocked.join();
    QVERIFY(returned.load());
    QVERIFY(!accepted.load());
    QVERIFY(!full.pop(item));
}

// A 2:1 video of four upright stripes (gray 10, 200, 50, 250) under each fit and both decoders:
// probes in the middle of the panel's stripes and bars.
void TestVideoThread::fitModes_data()
{
    QTest::addColumn<int>("decoder");
    QTest::addColumn<int>("fit");
    QTest::addColumn<QList<QList<int>>>("probes"); // row, column, gray
    const QList<QList<int>> stretch{{30, 45, 10}, {30, 135, 200}, {330, 225, 50}, {180, 315, 250}};
    const QList<QList<int>> fit{{30, 135, 0}, {330, 135, 0}, {180, 45, 10}, {180, 135, 200}, {180, 315, 250}};
    const QList<QList<int>> fill{{30, 90, 200}, {330, 90, 200}, {180, 270, 50}};
    for (const auto &[decoder, name] :
         {std::pair{Media::Decoder::Native, "native"}, {Media::Decoder::OpenCv, "opencv"}}) {
        QTest::addRow("%s stretch", name) << int(decoder) << int(Media::PanelFit::Stretch) << stretch;
        QTest::addRow("%s fit", name) << int(decoder) << int(Media::PanelFit::Fit) << fit;
        QTest::addRow("%s fill", name) << int(decoder) << int(Media::PanelFit::Fill) << fill;
    }
}

void TestVideoThread::fitModes()
{
    QFETCH(int, decoder);
    QFETCH(int, fit);
    QFETCH(QList<QList<int>>, probes);
    const QString path = fixture(QStringLiteral("stripes.mp4"));
    if (!QFile::exists(path)) {
        cv::VideoWriter writer(path.toStdString(), cv::CAP_FFMPEG,
                               cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 30, cv::Size(640, 320));
        QVERIFY(writer.isOpened());
        cv::Mat frame(320, 640, CV_8UC3);
        const int grays[4] = {10, 200, 50, 250};
        for (int i = 0; i < 4; ++i)
            frame(cv::Rect(i * 160, 0, 160, 320)).setTo(cv::Scalar::all(grays[i]));
        for (int i = 0; i < 3; ++i)
            writer.write(frame);
    }

    Receiver receiver(Receiver::Release);
    VideoThread thread(path, kFastFps, false, VideoThread::Pacing::Deadline, Media::Decoder(decoder));
    QVERIFY(thread.opened());
    thread.setFit(Media::PanelFit(fit));
    receiver.attach(&thread);
    thread.start();
    QTRY_COMPARE_WITH_TIMEOUT(receiver.stops(), 1, kHangTimeoutMs);
    QVERIFY(thread.wait(kHangTimeoutMs));
    const QList<QImage> previews = receiver.previews();
    QVERIFY(!previews.isEmpty());
    const QImage panel = previews.first();
    QCOMPARE(panel.size(), QSize(360, 360));
    // The preview is the packet's image.
    const QByteArray packet = framePackets().first();
    for (const QList<int> &p : probes) {
        const int shown = qGray(panel.pixel(p[1], p[0]));
        QVERIFY2(qAbs(shown - p[2]) <= 8,
                 qPrintable(QStringLiteral("(%1, %2): %3").arg(p[0]).arg(p[1]).arg(shown)));
        QCOMPARE(packetGray(packet, p[0], p[1]), shown);
    }
}

QTEST_GUILESS_MAIN(TestVideoThread)
#include "tst_videothread.moc"
