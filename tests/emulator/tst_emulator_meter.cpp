// The emulated panel as a light source: the --panel-response model and its parsing, the spot a
// reading averages, and the real process read by `vexora-emulator --read-meter` after frames went to
// the board through the emulated-board back end.

#include <backend.h>
#include <board_folder.h>
#include <device_packet.h>
#include <emulator_options.h>
#include <emulator_process.h>
#include <folders.h>
#include <meter.h>
#include <panel_response.h>

#include <QtTest>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#ifndef VEXORA_EMULATOR_PATH
#error "VEXORA_EMULATOR_PATH must name the vexora-emulator executable"
#endif

using namespace emulator;

namespace {

constexpr int kReadTimeoutMs = 10000;

double model(const PanelResponse &r, int g)
{
    return r.black + (r.white - r.black) * std::pow(g / 255.0, r.gamma);
}

PanelState showing(const cv::Mat &gray)
{
    PanelState p;
    p.outputOn = true;
    p.frame = QImage(gray.cols, gray.rows, QImage::Format_Grayscale8);
    for (int y = 0; y < gray.rows; ++y)
        std::memcpy(p.frame.scanLine(y), gray.ptr(y), size_t(gray.cols));
    return p;
}

cv::Mat field(int gray)
{
    return cv::Mat(DevicePacket::kFrameSide, DevicePacket::kFrameSide, CV_8UC1, cv::Scalar(gray));
}

// What `vexora-emulator --read-meter --serial SN` printed, and its exit code.
struct MeterRun
{
    int exitCode = -1;
    QString out, err;
};

MeterRun readMeter(const QString &serial, const QStringList &extra = {})
{
    QProcess p;
    p.start(QStringLiteral(VEXORA_EMULATOR_PATH), QStringList{"--read-meter", "--serial", serial} + extra);
    MeterRun r;
    if (!p.waitForFinished(kReadTimeoutMs))
        return r;
    r.exitCode = p.exitCode();
    r.out = QString::fromLatin1(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

FT_STATUS writePacket(d2xx::Device &d, const QByteArray &p)
{
    DWORD written = 0;
    return d.write(p.constData(), DWORD(p.size()), &written);
}

} // namespace

class TestEmulatorMeter : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void responseSpecs_data();
    void responseSpecs();
    void spot();
    void lineReadsBack();
    void readsThePanel();
    void noise();
    void refusals_data();
    void refusals();

  private:
    testsupport::RuntimeFolder m_runtime;
};

void TestEmulatorMeter::initTestCase()
{
    QVERIFY(m_runtime.install());
}

void TestEmulatorMeter::responseSpecs_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QList<double>>("values"); // gamma, white, black, noise; empty: refused
    QTest::newRow("all") << "gamma=2.4,white=200,black=0.2,noise=0.5" << QList<double>{2.4, 200, 0.2, 0.5};
    QTest::newRow("some, any order") << "white=100, GAMMA=1.8" << QList<double>{1.8, 100, 0.25, 0};
    QTest::newRow("unknown field") << "gama=2.4" << QList<double>{};
    QTest::newRow("twice") << "gamma=2,gamma=3" << QList<double>{};
    QTest::newRow("no value") << "gamma" << QList<double>{};
    QTest::newRow("negative") << "noise=-1" << QList<double>{};
    QTest::newRow("gamma 0") << "gamma=0" << QList<double>{};
    QTest::newRow("white below black") << "white=1,black=2" << QList<double>{};
    QTest::newRow("not finite") << "white=inf" << QList<double>{};
}

void TestEmulatorMeter::responseSpecs()
{
    QFETCH(QString, spec);
    QFETCH(QList<double>, values);
    PanelResponse r;
    QString error;
    QCOMPARE(parsePanelResponse(spec, &r, &error), !values.isEmpty());
    if (values.isEmpty()) {
        QVERIFY2(error.contains(QLatin1String("gamma=G,white=W,black=B")) ||
                     error.contains(QLatin1String("must be")),
                 qPrintable(error));
        return;
    }
    QCOMPARE(r.gamma, values[0]);
    QCOMPARE(r.white, values[1]);
    QCOMPARE(r.black, values[2]);
    QCOMPARE(r.noise, values[3]);
}

void TestEmulatorMeter::spot()
{
    const PanelResponse r{2.4, 200, 0.2, 0};
    QCOMPARE(spotLuminance(r, showing(field(128))), model(r, 128));
    // Only the central 60 x 60 counts: a white square there on black, and black there on white.
    cv::Mat centre = field(0);
    centre(cv::Rect(150, 150, kMeterSpot, kMeterSpot)).setTo(255);
    QCOMPARE(spotLuminance(r, showing(centre)), 200.0);
    cv::Mat ring = field(255);
    ring(cv::Rect(150, 150, kMeterSpot, kMeterSpot)).setTo(0);
    QCOMPARE(spotLuminance(r, showing(ring)), 0.2);
    // Half of the spot at 64, half at 192: the mean of the two.
    cv::Mat halves = field(64);
    halves(cv::Rect(180, 0, 180, 360)).setTo(192);
    QVERIFY(std::abs(spotLuminance(r, showing(halves)) - (model(r, 64) + model(r, 192)) / 2) < 1e-9);

    PanelState off = showing(field(255));
    off.outputOn = false;
    QCOMPARE(spotLuminance(r, off), 0.0);
    PanelState noFrame;
    noFrame.outputOn = true;
    QCOMPARE(spotLuminance(r, noFrame), 0.2);
}

void TestEmulatorMeter::lineReadsBack()
{
    const QByteArray line = meterLine(123.456789);
    QCOMPARE(line,
             QByteArray("Result is XYZ: 117.340237 123.456789 134.451573, Yxy: 123.456789 0.3127 0.3290\n"));
    const auto r = Measure::parseReading(QString::fromLatin1(line));
    QVERIFY(r.has_value());
    QVERIFY(std::abs(r->Y - 123.456789) < 1e-6);
    QCOMPARE(r->x, 0.3127);
    QCOMPARE(r->y, 0.3290);
}

void TestEmulatorMeter::readsThePanel()
{
    const PanelResponse r{2.4, 200, 0.2, 0};
    testsupport::EmulatorProcess emu(QStringLiteral(VEXORA_EMULATOR_PATH));
    QVERIFY(emu.startBoard(QStringLiteral("MTR1"), {"--panel-response", "gamma=2.4,white=200,black=0.2"}));
    std::unique_ptr<d2xx::Device> board;
    QCOMPARE(d2xx::makeSocketBackend()->open("MTR1", board), FT_STATUS(FT_OK));

    auto readY = [&] {
        const MeterRun run = readMeter(QStringLiteral("MTR1"));
        const auto reading = Measure::parseReading(run.out);
        return run.exitCode == 0 && reading ? reading->Y : qQNaN();
    };
    QCOMPARE(readY(), 0.0); // output off
    QCOMPARE(writePacket(*board, DevicePacket::outputStart()), FT_STATUS(FT_OK));
    QCOMPARE(readY(), 0.2);
    // Each frame is read back at once: the reading never lags the last write.
    for (int g : {0, 17, 128, 255}) {
        QCOMPARE(writePacket(*board, DevicePacket::grayFrame(field(g), false)), FT_STATUS(FT_OK));
        QVERIFY2(std::abs(readY() - model(r, g)) < 1e-6, qPrintable(QString::number(g)));
    }
    QCOMPARE(writePacket(*board, DevicePacket::allWhiteFrame()), FT_STATUS(FT_OK));
    QVERIFY(std::abs(readY() - 200) < 1e-6);
    QCOMPARE(writePacket(*board, DevicePacket::outputStop()), FT_STATUS(FT_OK));
    QCOMPARE(readY(), 0.0);
    board.reset();
    QCOMPARE(emu.stop(), 0);
    QVERIFY(!QFileInfo::exists(d2xx::meterSocketPath(QStringLiteral("MTR1"))));
}

void TestEmulatorMeter::noise()
{
    testsupport::EmulatorProcess emu(QStringLiteral(VEXORA_EMULATOR_PATH));
    QVERIFY(emu.startBoard(QStringLiteral("MTR2"), {"--panel-response", "white=100,black=0,noise=0.5"}));
    // Output off reads 0 plus noise: the readings' spread is the noise asked for.
    constexpr int kReadings = 400;
    double sum = 0, squares = 0;
    for (int i = 0; i < kReadings; ++i) {
        sockaddr_un addr;
        QVERIFY(d2xx::meterAddress(QStringLiteral("MTR2"), &addr));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        QByteArray line;
        char buffer[256];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            line.append(buffer, n);
        ::close(fd);
        const auto r = Measure::parseReading(QString::fromLatin1(line));
        QVERIFY(r.has_value());
        sum += r->Y;
        squares += r->Y * r->Y;
    }
    const double mean = sum / kReadings;
    const double sd = std::sqrt(squares / kReadings - mean * mean);
    // Five standard errors either way.
    QVERIFY2(std::abs(mean) < 5 * 0.5 / std::sqrt(double(kReadings)), qPrintable(QString::number(mean)));
    QVERIFY2(std::abs(sd - 0.5) < 5 * 0.5 / std::sqrt(2.0 * kReadings), qPrintable(QString::number(sd)));
    QCOMPARE(emu.stop(), 0);
}

void TestEmulatorMeter::refusals_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("no such emulator") << QStringList{} << 1 << "no emulator with serial NOBODY is running";
    QTest::newRow("with board options") << QStringList{"--headless"} << 2 << "takes only --serial";
}

void TestEmulatorMeter::refusals()
{
    QFETCH(QStringList, extra);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const MeterRun run = readMeter(QStringLiteral("NOBODY"), extra);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());

    testsupport::EmulatorProcess bad(QStringLiteral(VEXORA_EMULATOR_PATH));
    bad.start({"--headless", "--serial", "MTR3", "--panel-response", "gamma=-1"});
    QCOMPARE(bad.finish(), 2);
    QVERIFY(bad.errors().contains("bad --panel-response gamma=-1"));
}

QTEST_GUILESS_MAIN(TestEmulatorMeter)
#include "tst_emulator_meter.moc"
