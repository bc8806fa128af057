// Test patterns played by VideoThread from a PatternSource, through the real PortManager into a
// scripted board: every frame written is the frame its pattern's rule gives for its index, none
// skipped or repeated, also when the link is slower than the frame rate; the playback ends where
// the source does.

#include "animation.h"
#include "device_packet.h"
#include "folders.h"
#include "log_manager.h"
#include "pattern_source.h"
#include "port_manager.h"
#include "render.h"
#include "scripted_board.h"
#include "videothread.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <memory>

namespace {

const char *const kSerial = "PATTERN-TEST";
constexpr int kHangTimeoutMs = 15000;
constexpr int kPacketBytes = DevicePacket::packetLength(DevicePacket::kFramePayload);

// The frame checksum of what the board shows of a packet: the low byte of each pixel.
quint32 shownChecksum(const QByteArray &packet)
{
    cv::Mat gray(Patterns::kSide, Patterns::kSide, CV_8UC1);
    for (int i = 0; i < Patterns::kPixels; ++i)
        gray.data[i] = uchar(packet.at(2 + 2 * i + 1));
    return Patterns::frameChecksum(gray);
}

// Previews are not wanted here; released at once so that the cap never holds any back.
class PreviewReleaser : public QObject
{
  public:
    void attach(VideoThread *thread)
    {
        connect(
            thread, &VideoThread::frameReady, this, [thread](QImage frame) { thread->releasePreview(frame); },
            Qt::DirectConnection);
    }
};

} // namespace

class TestPatternPlayback : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void everyFrameIsItsIndexsFrame_data();
    void everyFrameIsItsIndexsFrame();
    void sourceCountsFramesAndRewinds();

  private:
    testsupport::WorkFolder m_dir;
    std::shared_ptr<d2xx::ScriptedBackend> m_board;
};

void TestPatternPlayback::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QVERIFY(m_dir.enter());
    m_board = testsupport::installScriptedBackend({kSerial});
    LogManager::createInstance();
    PortManager::createInstance();
    QVERIFY(PortManager::instance()->openDevice(QString::fromLatin1(kSerial)));
}

void TestPatternPlayback::cleanupTestCase()
{
    PortManager::destroyInstance();
    LogManager::destroyInstance();
    d2xx::setBackends({});
    m_dir.leave();
}

void TestPatternPlayback::init()
{
    m_board->clearCalls();
    m_board->setWriteDelay(std::chrono::milliseconds(0));
}

void TestPatternPlayback::everyFrameIsItsIndexsFrame_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("writeDelayMs"); // each write's time on the link

    QTest::newRow("alternate") << "alternate:0:255:2" << 60 << 12 << 0;
    QTest::newRow("moving bar") << "movingbar:8:4:255:0" << 60 << 12 << 0;
    QTest::newRow("blink") << "blink:checker:1:3" << 60 << 9 << 0;
    QTest::newRow("scroll") << "scroll:crosshatch:30:-7:5" << 60 << 9 << 0;
    // A still pattern played is the same frame each time.
    QTest::newRow("still") << "ramp:h" << 60 << 4 << 0;
    // The link takes twice the period for each frame: the frames come late, each one once, in order.
    QTest::newRow("link behind") << "movingbar:8:4:255:0" << 60 << 10 << 33;
}

void TestPatternPlayback::everyFrameIsItsIndexsFrame()
{
    QFETCH(QString, text);
    QFETCH(int, fps);
    QFETCH(int, frames);
    QFETCH(int, writeDelayMs);

    const Patterns::Pattern pattern = *Patterns::parse(text).pattern;
    m_board->setWriteDelay(std::chrono::milliseconds(writeDelayMs));
    PreviewReleaser previews;
    auto thread = std::make_unique<VideoThread>(std::make_unique<Media::PatternSource>(pattern, frames), fps, false);
    QVERIFY(thread->opened());
    previews.attach(thread.get());
    QSignalSpy stops(thread.get(), &VideoThread::frameStop);
    thread->start();
    QVERIFY(stops.wait(kHangTimeoutMs));
    QVERIFY(thread->wait(kHangTimeoutMs));
    QCOMPARE(thread->health().sent(), quint64(frames));

    const auto writes = m_board->writes();
    QCOMPARE(int(writes.size()), frames);
    const Patterns::Animation animation(pattern);
    for (int n = 0; n < frames; ++n) {
        const QByteArray packet(reinterpret_cast<const char *>(writes[n].data()),
                                qsizetype(writes[n].size()));
        QCOMPARE(packet.size(), kPacketBytes);
        QCOMPARE(quint8(packet[1]), quint8(0x00)); // a video frame
        QVERIFY2(shownChecksum(packet) == Patterns::frameChecksum(animation.render(n)),
                 qPrintable(QStringLiteral("packet %1 is not frame %1").arg(n)));
    }
}

void TestPatternPlayback::sourceCountsFramesAndRewinds()
{
    Media::PatternSource source(*Patterns::parse(QStringLiteral("alternate:0:255:1")).pattern, 3);
    cv::Mat panel(Patterns::kSide, Patterns::kSide, CV_8UC1);
    QList<int> shown;
    while (source.next(panel))
        shown << panel.at<uchar>(0, 0);
    QCOMPARE(shown, (QList<int>{0, 255, 0}));
    QCOMPARE(source.index(), qint64(3));
    QVERIFY(source.rewind());
    QVERIFY(source.next(panel));
    QCOMPARE(int(panel.at<uchar>(0, 0)), 0);
    QCOMPARE(source.open(std::string()), Media::OpenOutcome::Opened);
    QCOMPARE(source.index(), qint64(0));
}

QTEST_GUILESS_MAIN(TestPatternPlayback)
#include "tst_pattern_playback.moc"
