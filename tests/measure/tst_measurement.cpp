// A measurement on a panel session over a scripted board: the gray LUT on every frame (patterns,
// pictures, video) with raw: forms and the button patterns past it, the levels shown in turn, and
// the panel put back as it was whether the meter answers, fails or the run is stopped.

#include "device_packet.h"
#include "frame_shaping.h"
#include "gray_clip.h"
#include "logged_work.h"
#include "lut_step.h"
#include "measurement.h"
#include "panel_session.h"
#include "port_manager.h"
#include "render.h"
#include "scripted_board.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <opencv2/core.hpp>

#include <functional>
#include <memory>

using Session::PanelSession;
using Packets = QList<QByteArray>;

namespace {

const char *const kSerial = "S1";
constexpr int kRunTimeoutMs = 20000;

Patterns::Pattern pattern(const QString &text)
{
    return *Patterns::parse(text).pattern;
}

QByteArray fieldFrame(int level)
{
    return DevicePacket::grayFrame(Patterns::render(pattern(QStringLiteral("gray:%1").arg(level))), false);
}

Media::GrayLut halfLut()
{
    Media::GrayLut lut;
    for (int g = 0; g < 256; ++g)
        lut.table[size_t(g)] = std::uint8_t(g / 2);
    lut.name = QStringLiteral("half.lut");
    return lut;
}

Measure::MeterCommand meter(const QString &script)
{
    Measure::MeterCommand c;
    c.text = script;
    c.program = QStringLiteral("/bin/sh");
    c.arguments = QStringList{QStringLiteral("-c"), script};
    c.timeout = std::chrono::seconds(5);
    return c;
}

} // namespace

class TestMeasurement : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void lutOnEveryFrame();
    void levelsInTurn();
    void panelPutBack_data();
    void panelPutBack();
    void pictureRefused();

  private:
    Packets writes() const;

    testsupport::LoggedWork m_work;
    std::shared_ptr<d2xx::ScriptedBackend> m_backend;
};

void TestMeasurement::initTestCase()
{
    // The log writer runs across test functions.
    QVERIFY(m_work.enter());
}

void TestMeasurement::init()
{
    m_backend = testsupport::installScriptedBackend({kSerial});
    PortManager::createInstance();
}

void TestMeasurement::cleanup()
{
    PortManager::destroyInstance();
}

void TestMeasurement::cleanupTestCase()
{
    m_work.leave();
}

Packets TestMeasurement::writes() const
{
    return testsupport::writtenPackets(*m_backend);
}

void TestMeasurement::lutOnEveryFrame()
{
    const QString clip = m_work.filePath(QStringLiteral("flat.mp4"));
    QVERIFY(testsupport::writeGrayClip(clip, {200, 200}));
    cv::Mat picture(30, 60, CV_8UC1);
    for (int x = 0; x < picture.cols; ++x)
        picture.col(x).setTo(cv::Scalar(x * 4));

    PanelSession session;
    session.setPanelStep(Measure::makeLutStep(halfLut()));
    QVERIFY(session.open(QString::fromLatin1(kSerial)).taken());
    m_backend->clearCalls();
    for (const char *text : {"gray:200", "raw:gray:200", "white", "checker", "raw:white"})
        QVERIFY(session.showPattern(pattern(QLatin1String(text))).taken());
    QCOMPARE(session.panel().pattern, QStringLiteral("raw:white"));
    QVERIFY(session.showPicture(QStringLiteral("p.jpg"), picture, Media::PanelFit::Stretch).taken());
    QSignalSpy ended(&session, &PanelSession::playbackEnded);
    QVERIFY(session.startVideo(Session::VideoRequest{clip, 60, false}).taken());
    QVERIFY(ended.wait(kRunTimeoutMs));

    const Packets sent = writes();
    QCOMPARE(sent.at(1), fieldFrame(100));
    QCOMPARE(sent.at(2), fieldFrame(200));
    // The buttons' frames keep their bytes, LUT or not.
    QCOMPARE(sent.at(3), DevicePacket::allWhiteFrame());
    QCOMPARE(sent.at(4), DevicePacket::checkerFrame());
    QCOMPARE(sent.at(5), DevicePacket::allWhiteFrame());
    cv::Mat panel;
    QVERIFY(Media::toPanel(picture, Media::PanelFit::Stretch, panel));
    Media::applyGrayTable(halfLut().table, panel);
    QCOMPARE(sent.at(6), DevicePacket::grayFrame(panel, false));
    // The video's two frames, after the still's output stop and the output start, then its end's.
    QCOMPARE(sent.size(), 12);
    QCOMPARE(sent.last(), DevicePacket::outputStop());
    for (int i = 9; i < 11; ++i) {
        const int level = quint8(sent.at(i).at(2 + 1));
        QVERIFY2(std::abs(level - 100) <= 3, qPrintable(QString::number(level)));
    }
}

void TestMeasurement::levelsInTurn()
{
    PanelSession session;
    QVERIFY(session.open(QString::fromLatin1(kSerial)).taken());
    m_backend->clearCalls();
    Measure::RunOptions options;
    options.meter = meter(QStringLiteral("echo Result is XYZ: 1 2 3, Yxy: 2 0.25 0.5"));
    options.levels = {0, 128, 255};
    options.settle = std::chrono::milliseconds(0);
    options.count = 2;
    options.raw = true;
    Measure::Measurement run(&session, options);
    QSignalSpy levels(&run, &Measure::Measurement::levelRead);
    const Measure::RunResult result = run.run();
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.readings.size(), 3);
    QCOMPARE(result.readings.at(1).Y, 2.0);
    QCOMPARE(result.readings.at(1).x, 0.25);
    QCOMPARE(levels.size(), 3);
    QCOMPARE(levels.at(2).at(2).toInt(), 255);
    // Output start, the three levels, then back to idle.
    QCOMPARE(writes(), (Packets{DevicePacket::outputStart(), fieldFrame(0), fieldFrame(128), fieldFrame(255),
                                DevicePacket::outputStop()}));
    QVERIFY(session.panel().isIdle());
}

void TestMeasurement::panelPutBack_data()
{
    QTest::addColumn<QString>("before"); // empty: idle
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<int>("failure");
    const int none = int(Measure::RunResult::Failure::None);
    const int meterFailed = int(Measure::RunResult::Failure::Meter);
    const int stopped = int(Measure::RunResult::Failure::Stopped);
    // Answers twice, then fails: the third level's reading.
    const QString third = QStringLiteral("n=$(cat count 2>/dev/null || echo 0); n=$((n+1)); echo $n > count; "
                                         "[ $n -lt 3 ] && echo 5 || exit 4");
    for (const QString &before : {QString(), QStringLiteral("gray:50")}) {
        const QString on = before.isEmpty() ? QStringLiteral("idle: ") : QStringLiteral("pattern: ");
        QTest::newRow(qPrintable(on + "measured")) << before << "echo 5" << false << none;
        QTest::newRow(qPrintable(on + "meter fails at once")) << before << "exit 2" << false << meterFailed;
        QTest::newRow(qPrintable(on + "meter fails later")) << before << third << false << meterFailed;
        QTest::newRow(qPrintable(on + "garbage")) << before << "echo none" << false << meterFailed;
        QTest::newRow(qPrintable(on + "stopped")) << before << "sleep 30" << true << stopped;
    }
}

void TestMeasurement::panelPutBack()
{
    QFETCH(QString, before);
    QFETCH(QString, script);
    QFETCH(bool, stop);
    QFETCH(int, failure);
    QFile::remove(m_work.filePath(QStringLiteral("count")));
    PanelSession session;
    QVERIFY(session.open(QString::fromLatin1(kSerial)).taken());
    if (!before.isEmpty())
        QVERIFY(session.showPattern(pattern(before)).taken());
    const Session::PanelContent was = session.panel();
    m_backend->clearCalls();

    Measure::RunOptions options;
    options.meter = meter(script);
    options.levels = {0, 64, 128, 255};
    options.settle = std::chrono::milliseconds(0);
    Measure::Measurement run(&session, options);
    if (stop)
        QTimer::singleShot(200, &run, &Measure::Measurement::stop);
    const Measure::RunResult result = run.run();
    QCOMPARE(int(result.failure), failure);
    QCOMPARE(result.ok(), failure == int(Measure::RunResult::Failure::None));

    const Packets sent = writes();
    QVERIFY(!sent.isEmpty());
    QCOMPARE(sent.last(), before.isEmpty() ? DevicePacket::outputStop() : fieldFrame(50));
    QCOMPARE(session.panel().kind, was.kind);
    QCOMPARE(session.panel().pattern, was.pattern);
}

void TestMeasurement::pictureRefused()
{
    PanelSession session;
    QVERIFY(session.open(QString::fromLatin1(kSerial)).taken());
    QVERIFY(session
                .showPicture(QStringLiteral("p.jpg"), cv::Mat(10, 10, CV_8UC1, cv::Scalar(9)),
                             Media::PanelFit::Stretch)
                .taken());
    m_backend->clearCalls();
    Measure::RunOptions options;
    options.meter = meter(QStringLiteral("echo 1"));
    options.levels = {0, 255};
    Measure::Measurement run(&session, options);
    const Measure::RunResult result = run.run();
    QCOMPARE(int(result.failure), int(Measure::RunResult::Failure::Board));
    QVERIFY(result.error.contains(QLatin1String("picture")));
    QVERIFY(writes().isEmpty());
}

QTEST_MAIN(TestMeasurement)
#include "tst_measurement.moc"
