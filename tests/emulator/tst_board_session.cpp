// The emulator's session logic in-process: framing of every command and of garbage, the panel
// state and the settings decoded back to volts and frames per second, the per-connection packet
// limit, and the counters from synthetic receive times.

#include <board_session.h>
#include <emulator_options.h>
#include <panel_settings.h>

#include <device_packet.h>

#include <QtTest>

#include <opencv2/core.hpp>

using namespace emulator;

namespace {

constexpr qint64 kFrameUs = 16667; // 60 frames per second

QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray b;
    for (int v : list)
        b.append(char(v));
    return b;
}

// Events without their time, as "<cmd> <len> <status>".
struct Capture
{
    QStringList events;
    QByteArray taken;
    explicit Capture(BoardSession &s)
    {
        s.setEventSink([this](const SessionEvent &e) {
            SessionEvent noTime = e;
            noTime.us = 0;
            events << QString::fromLatin1(formatEvent(noTime, ' ').mid(2));
        });
        s.setBytesSink([this](const char *d, qsizetype n) { taken.append(d, n); });
    }
};

// The voltage table packet "Set" sends for these volts.
QByteArray voltagePacket(double vss, double vdd, double voff, double von, double vh, double vl)
{
    DevicePacket::PanelSettings s;
    s.vss = vss;
    s.vdd = vdd;
    s.voff = voff;
    s.von = von;
    s.vh = vh;
    s.vl = vl;
    return DevicePacket::voltageTables(DevicePacket::voltageValues(s));
}

cv::Mat gradient()
{
    cv::Mat m(DevicePacket::kFrameSide, DevicePacket::kFrameSide, CV_8UC1);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            m.at<uchar>(y, x) = uchar((x + 3 * y) % 256);
    return m;
}

QByteArray packetFor(std::uint8_t command)
{
    using namespace DevicePacket;
    switch (command) {
    case VideoFrame:
        return grayFrame(gradient(), true);
    case VoltageTable:
        return voltagePacket(-2, 2, -12, 12, 5, 0);
    case Timing:
        return timing(timingValues(60));
    case StillFrame:
        return checkerFrame();
    case Calibration:
        return calibration(0.5);
    case OutputStart:
        return outputStart();
    case OutputStop:
        return outputStop();
    case ConnectionMark:
        return connectionMark();
    }
    return {};
}

QString okLine(const QByteArray &packet)
{
    return QStringLiteral("%1 %2 ok").arg(uchar(packet[1]), 2, 16, QLatin1Char('0')).arg(packet.size());
}

} // namespace

class TestBoardSession : public QObject
{
    Q_OBJECT

  private slots:
    void framing_data();
    void framing();
    void panelState();
    void voltagesDecode_data();
    void voltagesDecode();
    void timingDecode_data();
    void timingDecode();
    void calibrationDecode_data();
    void calibrationDecode();
    void packetLimit();
    void disconnectMidPacketStartsFresh();
    void counters();
    void options_data();
    void options();
    void geometryOption_data();
    void geometryOption();
};

void TestBoardSession::framing_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("expected");

    for (const auto &c : DevicePacket::kCommands) {
        const QByteArray p = packetFor(c.command);
        QCOMPARE(p.size(), DevicePacket::packetLength(c.payloadLength));
        QTest::newRow(c.name) << p << QStringList{okLine(p)};
    }
    const QByteArray start = DevicePacket::outputStart();
    const QByteArray stop = DevicePacket::outputStop();
    // FF 0D 0A inside a payload is data, not framing.
    const QByteArray awkward = DevicePacket::timing({double(0xFF0D0A), 0x0D0A, 0xFF, 0, 0, 0, 0});
    QTest::newRow("framing bytes in a payload") << awkward << QStringList{okLine(awkward)};
    QTest::newRow("garbage before a packet")
        << QByteArray("xyz") + start << QStringList{"-- 3 garbage", okLine(start)};
    QTest::newRow("garbage only") << QByteArray("hello") << QStringList{"-- 5 garbage"};
    QTest::newRow("unknown command") << bytes({0xFF, 0x77, 0x0D, 0x0A}) + stop
                                     << QStringList{"77 4 unknown-command", okLine(stop)};
    QTest::newRow("bad end") << bytes({0xFF, 0x08, 0x06, 0x66, 0x00, 0x00}) + start
                             << QStringList{"08 6 bad-end", okLine(start)};
    QTest::newRow("truncated at the end")
        << bytes({0xFF, 0x01}) + QByteArray(100, 'a') << QStringList{"01 102 truncated"};
    QTest::newRow("lone start byte at the end")
        << start + bytes({0xFF}) << QStringList{okLine(start), "-- 1 truncated"};
    // A frame cut short still gives up a whole packet that arrived inside its length.
    QTest::newRow("packet inside a cut frame")
        << bytes({0xFF, 0x00, 0x00}) + start << QStringList{"00 3 truncated", okLine(start)};
    QTest::newRow("frame after garbage and before stop")
        << QByteArray(1000, '\x0D') + packetFor(DevicePacket::VideoFrame) + stop
        << QStringList{"-- 1000 garbage", okLine(packetFor(DevicePacket::VideoFrame)), okLine(stop)};
}

void TestBoardSession::framing()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, expected);

    // However the stream is cut into reads, the same events and the same bytes come out.
    for (const qsizetype chunk : {qsizetype(1), qsizetype(4093), input.size()}) {
        if (chunk == 1 && input.size() > 4096)
            continue; // byte by byte is covered by the small rows
        BoardSession session;
        Capture capture(session);
        session.beginStream();
        for (qsizetype off = 0; off < input.size(); off += chunk) {
            const qsizetype n = std::min(chunk, input.size() - off);
            QCOMPARE(session.feed(input.constData() + off, n, off), n);
        }
        session.endStream(input.size());
        QCOMPARE(capture.events, expected);
        QCOMPARE(capture.taken, input);

        const SessionStats s = session.stats(0);
        quint64 good = 0, bad = 0;
        for (auto n : s.packets)
            good += n;
        for (auto n : s.errors)
            bad += n;
        QCOMPARE(good + bad, quint64(expected.size()));
        QCOMPARE(s.bytes, quint64(input.size()));
    }
}

void TestBoardSession::panelState()
{
    BoardSession session;
    session.beginStream();
    auto feed = [&](const QByteArray &p) { session.feed(p.constData(), p.size(), 0); };
    QVERIFY(!session.panel().outputOn);
    QVERIFY(session.panel().frame.isNull());

    feed(DevicePacket::outputStart());
    QVERIFY(session.panel().outputOn);

    const cv::Mat image = gradient();
    feed(DevicePacket::grayFrame(image, true));
    const QImage &frame = session.panel().frame;
    QCOMPARE(frame.size(), QSize(360, 360));
    QCOMPARE(session.panel().frameCommand, int(DevicePacket::VideoFrame));
    for (const QPoint at : {QPoint(0, 0), QPoint(359, 0), QPoint(0, 359), QPoint(123, 45), QPoint(359, 359)})
        QCOMPARE(int(frame.constScanLine(at.y())[at.x()]), int(image.at<uchar>(at.y(), at.x())));

    // A still pattern: white pixels are FF FF, and the low byte is the gray level.
    feed(DevicePacket::checkerFrame());
    QCOMPARE(session.panel().frameCommand, int(DevicePacket::StillFrame));
    QCOMPARE(int(session.panel().frame.constScanLine(0)[0]), 0);
    QCOMPARE(int(session.panel().frame.constScanLine(0)[10]), 255);
    QCOMPARE(int(session.panel().frame.constScanLine(10)[10]), 0);

    feed(DevicePacket::outputStop());
    QVERIFY(!session.panel().outputOn);
    QVERIFY(!session.panel().frame.isNull()); // the last frame stays on record
}

void TestBoardSession::voltagesDecode_data()
{
    QTest::addColumn<QList<double>>("volts"); // Vss, Vdd, Voff, Von, Vh, Vl
    QTest::newRow("bench values") << QList<double>{-2, 2, -12, 12, 5, 0};
    QTest::newRow("all zero") << QList<double>{0, 0, 0, 0, 0, 0};
    QTest::newRow("widest the rules admit") << QList<double>{-10, 10, -19.9, 19.9, 10, -10};
    QTest::newRow("falling tables") << QList<double>{-1.25, 3.3, -7.5, 15, -3, 4};
    QTest::newRow("flat tables") << QList<double>{0.5, 1.5, -0.5, 0.25, 2.5, 2.5};
}

void TestBoardSession::voltagesDecode()
{
    QFETCH(QList<double>, volts);
    BoardSession session;
    session.beginStream();
    const QByteArray p = voltagePacket(volts[0], volts[1], volts[2], volts[3], volts[4], volts[5]);
    session.feed(p.constData(), p.size(), 0);
    QVERIFY(session.panel().voltages);
    const VoltageSettings &v = *session.panel().voltages;

    // One word is 20/65535 V, 40/65535 V for the halved ones: a millivolt is well inside.
    const double expected[7] = {volts[0], volts[1], volts[2], volts[3], volts[2], volts[3], 0};
    for (int k = 0; k < 7; ++k)
        QVERIFY2(std::fabs(v.volts[size_t(k)] - expected[k]) < 1e-3,
                 qPrintable(QStringLiteral("word %1: %2").arg(k).arg(v.volts[size_t(k)])));
    for (const GrayTable &t : v.tables) {
        QVERIFY2(std::fabs(t.high - volts[4]) < 1e-3, qPrintable(QString::number(t.high)));
        QVERIFY2(std::fabs(t.low - volts[5]) < 1e-3, qPrintable(QString::number(t.low)));
        QVERIFY(t.linear);
    }
}

void TestBoardSession::timingDecode_data()
{
    QTest::addColumn<int>("fps");
    for (int f : {1, 7, 24, 30, 59, 60})
        QTest::newRow(qPrintable(QString::number(f))) << f;
}

void TestBoardSession::timingDecode()
{
    QFETCH(int, fps);
    const auto t = decodeTiming(DevicePacket::timing(DevicePacket::timingValues(fps)));
    QVERIFY(t);
    QVERIFY2(std::fabs(t->fps - fps) < 1e-3, qPrintable(QString::number(t->fps)));
    QVERIFY(t->consistent);

    // Words that no frame rate gives are shown as such.
    QList<double> off = DevicePacket::timingValues(fps);
    off[6] += 1;
    const auto bad = decodeTiming(DevicePacket::timing(off));
    QVERIFY(bad);
    QVERIFY(!bad->consistent);
}

void TestBoardSession::calibrationDecode_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("word");
    QTest::newRow("0") << 0.0 << 0x0000;
    QTest::newRow("0.01") << 0.01 << 0x0020;
    QTest::newRow("0.5") << 0.5 << 0x0666;
    QTest::newRow("1") << 1.0 << 0x0CCC;
}

void TestBoardSession::calibrationDecode()
{
    QFETCH(double, value);
    QFETCH(int, word);
    std::uint16_t w = 0;
    const auto v = decodeCalibration(DevicePacket::calibration(value), &w);
    QVERIFY(v);
    QCOMPARE(int(w), word);
    // The spin box has two decimals.
    QCOMPARE(QString::number(*v, 'f', 2), QString::number(value, 'f', 2));
}

void TestBoardSession::packetLimit()
{
    BoardSession session;
    Capture capture(session);
    session.setPacketLimit(2);
    const QByteArray three = DevicePacket::outputStart() + QByteArray("zz") + DevicePacket::connectionMark() +
                             DevicePacket::outputStop();
    for (int connection = 0; connection < 2; ++connection) {
        capture.events.clear();
        capture.taken.clear();
        session.beginStream();
        // The cut falls at the end of the second packet, inside one read.
        QCOMPARE(session.feed(three.constData(), three.size(), 0), qsizetype(10));
        QVERIFY(session.limitReached());
        QCOMPARE(session.feed(three.constData(), three.size(), 0), qsizetype(0));
        session.endStream(0);
        QCOMPARE(capture.events, (QStringList{"aa 4 ok", "-- 2 garbage", "fe 4 ok"}));
        QCOMPARE(capture.taken, three.left(10));
    }
    QVERIFY(session.panel().outputOn); // the refused stop never reached the panel

    session.setPacketLimit(0);
    session.beginStream();
    QVERIFY(session.limitReached());
    QCOMPARE(session.feed(three.constData(), three.size(), 0), qsizetype(0));
}

void TestBoardSession::disconnectMidPacketStartsFresh()
{
    BoardSession session;
    Capture capture(session);
    const QByteArray frame = packetFor(DevicePacket::VideoFrame);
    session.beginStream();
    session.feed(frame.constData(), frame.size() / 2, 0);
    session.endStream(1);
    // The next connection's first packet is not glued onto the half frame.
    session.beginStream();
    session.feed(frame.constData(), frame.size(), 2);
    session.endStream(3);
    QCOMPARE(capture.events,
             (QStringList{QStringLiteral("00 %1 truncated").arg(frame.size() / 2), okLine(frame)}));
    QCOMPARE(session.stats(3).errors[size_t(DevicePacket::FramingError::Truncated)], quint64(1));
}

void TestBoardSession::counters()
{
    BoardSession session;
    session.beginStream();
    const QByteArray frame = packetFor(DevicePacket::VideoFrame);
    // 181 frames at 60 per second, two of them late by 50 ms.
    qint64 t = 0;
    for (int i = 0; i <= 180; ++i) {
        t += (i == 60 || i == 120) ? 50000 : kFrameUs;
        session.feed(frame.constData(), frame.size(), t);
    }
    session.feed(DevicePacket::outputStop().constData(), 4, t);

    SessionStats s = session.stats(t);
    QCOMPARE(s.frames, quint64(181));
    QCOMPARE(s.packets[DevicePacket::VideoFrame], quint64(181));
    QCOMPARE(s.packets[DevicePacket::OutputStop], quint64(1));
    QCOMPARE(s.bytes, quint64(181 * frame.size() + 4));
    QCOMPARE(s.intervalP50Ms, kFrameUs / 1000.0);
    QCOMPARE(s.intervalP99Ms, 50.0); // 2 of 180 intervals
    // The last two seconds hold 118 intervals, one of them late: 59 frames/s.
    QVERIFY2(s.fps > 58.5 && s.fps < 59.5, qPrintable(QString::number(s.fps)));
    const double rate = 60.0 * frame.size();
    QVERIFY2(std::fabs(s.bytesPerSecond - rate) < 0.05 * rate, qPrintable(QString::number(s.bytesPerSecond)));

    // Once the stream stops, the rates fall to zero; the totals stay.
    s = session.stats(t + 10'000'000);
    QCOMPARE(s.fps, 0.0);
    QCOMPARE(s.bytesPerSecond, 0.0);
    QCOMPARE(s.frames, quint64(181));
    QCOMPARE(s.runFrames, quint64(181));

    // A new output start begins a new run; still frames (a picture, a pattern) give it no rate.
    const QByteArray still = packetFor(DevicePacket::StillFrame);
    t += 10'000'000;
    session.feed(DevicePacket::outputStart().constData(), 4, t);
    for (int i = 0; i < 3; ++i)
        session.feed(still.constData(), still.size(), t += 1000);
    s = session.stats(t);
    QCOMPARE(s.frames, quint64(184));
    QCOMPARE(s.runFrames, quint64(0));
    QCOMPARE(s.fps, 0.0);
    QCOMPARE(s.intervalP99Ms, 0.0);
    for (int i = 0; i < 3; ++i)
        session.feed(frame.constData(), frame.size(), t += 2 * kFrameUs);
    s = session.stats(t);
    QCOMPARE(s.runFrames, quint64(3));
    QCOMPARE(s.intervalP99Ms, 2 * kFrameUs / 1000.0); // the late frames of the last run are gone
}

void TestBoardSession::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("fault");
    QTest::addColumn<qint64>("amount");

    QTest::newRow("defaults") << QStringList{} << true << "EMU00001" << int(Fault::None) << qint64(0);
    QTest::newRow("all options") << QStringList{"--serial", "Bench_2-a", "--headless", "--record",
                                                "/tmp/x",   "--fault",   "stall"}
                                 << true << "Bench_2-a" << int(Fault::Stall) << qint64(0);
    QTest::newRow("15 characters") << QStringList{"--serial", "ABCDEFGHIJKLMNO"} << true << "ABCDEFGHIJKLMNO"
                                   << int(Fault::None) << qint64(0);
    QTest::newRow("slow") << QStringList{"--fault", "slow:15500000"} << true << "EMU00001" << int(Fault::Slow)
                          << qint64(15500000);
    QTest::newRow("disconnect-after") << QStringList{"--fault=disconnect-after:3"} << true << "EMU00001"
                                      << int(Fault::DisconnectAfter) << qint64(3);
    QTest::newRow("disconnect-after 0") << QStringList{"--fault", "disconnect-after:0"} << true << "EMU00001"
                                        << int(Fault::DisconnectAfter) << qint64(0);
    const QStringList bad[] = {
        {"--serial", ""},
        {"--serial", "ABCDEFGHIJKLMNOP"},
        {"--serial", "../x"},
        {"--serial", "a b"},
        {"--serial", "É"},
        {"--fault", "stall:1"},
        {"--fault", "slow"},
        {"--fault", "slow:0"},
        {"--fault", "slow:-1"},
        {"--fault", "slow:1e3"},
        {"--fault", "slow: 5"},
        {"--fault", "slow:99999999999"},
        {"--fault", "disconnect-after:"},
        {"--fault", "disconnect-after:x"},
        {"--fault", "crash"},
        {"--record", ""},
        {"--geometry", "720x400"},
        {"--geometry", "+a+0"},
        {"--geometry", "720x+0+0"},
        {"--bogus"},
        {"stray"},
    };
    for (const QStringList &args : bad)
        QTest::newRow(qPrintable(args.join(QLatin1Char(' ')))) << args << false << "" << 0 << qint64(0);
}

void TestBoardSession::options()
{
    QFETCH(QStringList, args);
    QFETCH(bool, ok);
    Options o;
    QString error;
    const ParseResult r = parseOptions(QStringList{"vexora-emulator"} + args, &o, &error);
    QCOMPARE(r == ParseResult::Ok, ok);
    if (!ok) {
        QVERIFY(!error.isEmpty());
        return;
    }
    QFETCH(QString, serial);
    QFETCH(int, fault);
    QFETCH(qint64, amount);
    QCOMPARE(o.serial, serial);
    QCOMPARE(int(o.fault.kind), fault);
    QCOMPARE(o.fault.kind == Fault::Slow ? o.fault.bytesPerSecond : qint64(o.fault.packets), amount);
}

void TestBoardSession::geometryOption_data()
{
    QTest::addColumn<QString>("geometry");
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<QSize>("size");
    QTest::newRow("place and size") << "720x400+0+320" << QPoint(0, 320) << QSize(720, 400);
    QTest::newRow("place only") << "+1012+0" << QPoint(1012, 0) << QSize();
    QTest::newRow("left of the screen") << "+-8+-4" << QPoint(-8, -4) << QSize();
}

void TestBoardSession::geometryOption()
{
    QFETCH(QString, geometry);
    QFETCH(QPoint, position);
    QFETCH(QSize, size);
    Options o;
    QString error;
    QCOMPARE(parseOptions({"vexora-emulator", "--geometry", geometry}, &o, &error), ParseResult::Ok);
    QCOMPARE(o.position, std::optional<QPoint>(position));
    QCOMPARE(o.size, size);
}

QTEST_GUILESS_MAIN(TestBoardSession)
#include "tst_board_session.moc"
