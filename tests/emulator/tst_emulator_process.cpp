// vexora-emulator as a separate process, in a runtime folder of the test's own: the socket and
// its handshake, the recording, clean exit on SIGTERM, refused starts, and the link faults as a
// writer through the emulated-board back end sees them.

#include <backend.h>
#include <board_folder.h>
#include <device_packet.h>
#include <emulator_process.h>
#include <folders.h>
#include <render.h>

#include <QtTest>

#include <opencv2/core.hpp>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#ifndef VEXORA_EMULATOR_PATH
#error "VEXORA_EMULATOR_PATH must name the vexora-emulator executable"
#endif

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kEventTimeoutMs = 10000;
constexpr int kReplyTimeoutMs = 5000;

struct Emulator : testsupport::EmulatorProcess
{
    Emulator() : EmulatorProcess(QStringLiteral(VEXORA_EMULATOR_PATH)) {}
};

// A plain client of the board socket; returns the handshake byte, or -1.
int connectRaw(const QString &serial, int *fdOut)
{
    sockaddr_un addr;
    if (!d2xx::boardAddress(serial, &addr))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    *fdOut = fd;
    pollfd p = {fd, POLLIN, 0};
    char byte = 0;
    if (::poll(&p, 1, kReplyTimeoutMs) != 1 || ::recv(fd, &byte, 1, 0) != 1)
        return -1;
    return byte;
}

bool sendAll(int fd, const QByteArray &data)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

bool exists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

cv::Mat gradient()
{
    cv::Mat m(DevicePacket::kFrameSide, DevicePacket::kFrameSide, CV_8UC1);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            m.at<uchar>(y, x) = uchar(x ^ y);
    return m;
}

FT_STATUS writePacket(d2xx::Device &d, const QByteArray &p)
{
    DWORD written = 0;
    return d.write(p.constData(), DWORD(p.size()), &written);
}

} // namespace

class TestEmulatorProcess : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void recordsStreamAndPackets();
    void snapshotsStillFrames();
    void refusesBadStarts_data();
    void refusesBadStarts();
    void restartsAfterKill();
    void stallFailsWrites();
    void disconnectAfterFailsLaterWrites();
    void slowDeliversBytes();

  private:
    testsupport::RuntimeFolder m_runtime;
};

void TestEmulatorProcess::initTestCase()
{
    // The emulators started here inherit it: never the operator's own board folder.
    QVERIFY(m_runtime.install());
}

void TestEmulatorProcess::recordsStreamAndPackets()
{
    const QString record = m_runtime.filePath(QStringLiteral("rec"));
    Emulator emu;
    emu.start({"--headless", "--serial", "REC1", "--record", record});
    QVERIFY(emu.waitReady());
    QVERIFY(d2xx::boardIsLive(QStringLiteral("REC1")));

    int fd = -1, second = -1;
    QCOMPARE(connectRaw(QStringLiteral("REC1"), &fd), int(d2xx::kBoardReady));
    // A second writer while the first is served: told busy, then closed.
    QCOMPARE(connectRaw(QStringLiteral("REC1"), &second), int(d2xx::kBoardBusy));
    char byte = 0;
    QCOMPARE(::recv(second, &byte, 1, 0), ssize_t(0));
    ::close(second);

    const QByteArray frame = DevicePacket::grayFrame(gradient(), true);
    QList<double> timing;
    for (int i = 0; i < DevicePacket::kTimingWords; ++i)
        timing << 1200.0 * (i + 1);
    QByteArray first = DevicePacket::outputStart() + QByteArray("xyz") + DevicePacket::timing(timing) +
                       frame + DevicePacket::outputStop();
    first += QByteArray("\xFF\x01", 2) + QByteArray(10, '\x7F'); // cut short by the disconnect
    QVERIFY(sendAll(fd, first));
    ::close(fd);
    QTRY_COMPARE_WITH_TIMEOUT(emu.lines().size(), 6, kEventTimeoutMs);

    // The next connection is served from a fresh stream.
    QCOMPARE(connectRaw(QStringLiteral("REC1"), &fd), int(d2xx::kBoardReady));
    const QByteArray secondStream = DevicePacket::connectionMark();
    QVERIFY(sendAll(fd, secondStream));
    ::close(fd);
    QTRY_COMPARE_WITH_TIMEOUT(emu.lines().size(), 7, kEventTimeoutMs);

    emu.process().terminate(); // SIGTERM
    QVERIFY(emu.process().waitForFinished(kStartTimeoutMs));
    QCOMPARE(emu.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(emu.process().exitCode(), 0);
    QVERIFY(!exists(d2xx::boardSocketPath(QStringLiteral("REC1"))));
    QVERIFY(!exists(d2xx::boardLockPath(QStringLiteral("REC1"))));

    QFile stream(record + QStringLiteral("/stream.bin"));
    QVERIFY(stream.open(QIODevice::ReadOnly));
    QVERIFY(stream.readAll() == first + secondStream);

    QFile tsv(record + QStringLiteral("/packets.tsv"));
    QVERIFY(tsv.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = tsv.readAll().split('\n');
    const QStringList expected{
        "aa\t4\tok", "--\t3\tgarbage",    "02\t32\tok", QStringLiteral("00\t%1\tok").arg(frame.size()),
        "fd\t4\tok", "01\t12\ttruncated", "fe\t4\tok",
    };
    QCOMPARE(rows.size(), expected.size() + 1);
    QCOMPARE(rows.last(), QByteArray());
    const QList<QByteArray> printed = emu.lines();
    qint64 previous = 0;
    for (int i = 0; i < expected.size(); ++i) {
        const QByteArray &row = rows[i];
        const qsizetype tab = row.indexOf('\t');
        bool ok = false;
        const qint64 us = row.left(tab).toLongLong(&ok);
        QVERIFY2(ok && us >= previous, row.constData());
        previous = us;
        QCOMPARE(QString::fromLatin1(row.mid(tab + 1)), expected[i]);
        // A frame's line names the CRC-32 of its gray levels.
        QByteArray line = QByteArray(row).replace('\t', ' ');
        if (expected[i].startsWith(QLatin1String("00\t")))
            line += " crc32=" + Patterns::checksumText(Patterns::frameChecksum(gradient())).toLatin1();
        QCOMPARE(printed[i], line);
    }
}

// Every still frame (04) as the next 8-bit gray PNG of the folder, after the files already there;
// video frames and other packets none.
void TestEmulatorProcess::snapshotsStillFrames()
{
    const QString dir = m_runtime.filePath(QStringLiteral("snaps"));
    QVERIFY(QDir().mkpath(dir));
    QFile earlier(dir + QStringLiteral("/panel-000007.png"));
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier");
    earlier.close();
    Emulator emu;
    QVERIFY(emu.startBoard(QStringLiteral("SNAP1"), {"--snapshot-dir", dir}));
    int fd = -1;
    QCOMPARE(connectRaw(QStringLiteral("SNAP1"), &fd), int(d2xx::kBoardReady));
    cv::Mat inverted = 255 - gradient();
    QVERIFY(sendAll(fd, DevicePacket::outputStart() + DevicePacket::grayFrame(gradient(), false) +
                            DevicePacket::grayFrame(inverted, true) +
                            DevicePacket::grayFrame(inverted, false) + DevicePacket::outputStop()));
    QTRY_COMPARE_WITH_TIMEOUT(emu.lines().size(), 5, kEventTimeoutMs);
    ::close(fd);
    QCOMPARE(emu.stop(), 0);

    QCOMPARE(QDir(dir).entryList(QDir::Files),
             QStringList({"panel-000007.png", "panel-000008.png", "panel-000009.png"}));
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), QByteArray("earlier"));
    for (const auto &[name, frame] :
         {std::pair{"panel-000008.png", gradient()}, std::pair{"panel-000009.png", inverted}}) {
        const QImage shot(dir + QLatin1Char('/') + QLatin1String(name));
        QCOMPARE(shot.format(), QImage::Format_Grayscale8);
        QCOMPARE(shot.size(), QSize(360, 360));
        const cv::Mat pixels(360, 360, CV_8UC1, const_cast<uchar *>(shot.constBits()),
                             size_t(shot.bytesPerLine()));
        QCOMPARE(cv::countNonZero(pixels != frame), 0);
    }
}

void TestEmulatorProcess::refusesBadStarts_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("serial taken") << QStringList{"--headless", "--serial", "TAKEN"} << 1 << "already running";
    QTest::newRow("serial with a slash")
        << QStringList{"--headless", "--serial", "../TAKEN"} << 2 << "bad --serial";
    QTest::newRow("serial too long") << QStringList{"--headless", "--serial", "ABCDEFGHIJKLMNOP"} << 2
                                     << "bad --serial";
    QTest::newRow("bad fault") << QStringList{"--headless", "--fault", "slow:fast"} << 2 << "bad --fault";
    QTest::newRow("old recording") << QStringList{"--headless", "--serial", "FREE", "--record", "OLD"} << 1
                                   << "already holds a recording";
    QTest::newRow("snapshot folder is a file")
        << QStringList{"--headless", "--serial", "FREE", "--snapshot-dir", "OLD/packets.tsv"} << 1
        << "cannot make the snapshot folder";
    QTest::newRow("snapshot folder not given")
        << QStringList{"--headless", "--snapshot-dir", ""} << 2 << "--snapshot-dir needs a folder";
}

void TestEmulatorProcess::refusesBadStarts()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    Emulator taken;
    taken.start({"--headless", "--serial", "TAKEN"});
    QVERIFY(taken.waitReady());

    const QString old = m_runtime.filePath(QStringLiteral("old"));
    QVERIFY(QDir().mkpath(old));
    QFile previous(old + QStringLiteral("/packets.tsv"));
    QVERIFY(previous.open(QIODevice::WriteOnly | QIODevice::Truncate));
    previous.write("1\taa\t4\tok\n");
    previous.close();
    args.replaceInStrings(QStringLiteral("OLD"), old);

    Emulator emu;
    emu.start(args);
    QCOMPARE(emu.finish(), exitCode);
    QVERIFY2(emu.errors().contains(message.toUtf8()), emu.errors().constData());

    // Nothing of the running board or of the old recording was touched.
    QVERIFY(previous.open(QIODevice::ReadOnly));
    QCOMPARE(previous.readAll(), QByteArray("1\taa\t4\tok\n"));
    QVERIFY(!exists(old + QStringLiteral("/stream.bin")));
    QVERIFY(!exists(d2xx::boardSocketPath(QStringLiteral("FREE"))));
    int fd = -1;
    QCOMPARE(connectRaw(QStringLiteral("TAKEN"), &fd), int(d2xx::kBoardReady));
    ::close(fd);
}

void TestEmulatorProcess::restartsAfterKill()
{
    {
        Emulator emu;
        emu.start({"--headless", "--serial", "KILLED"});
        QVERIFY(emu.waitReady());
        emu.process().kill(); // SIGKILL: the socket file stays behind
        QVERIFY(emu.process().waitForFinished());
    }
    QVERIFY(exists(d2xx::boardSocketPath(QStringLiteral("KILLED"))));
    QVERIFY(!d2xx::boardIsLive(QStringLiteral("KILLED")));

    Emulator again;
    again.start({"--headless", "--serial", "KILLED"});
    QVERIFY(again.waitReady());
    int fd = -1;
    QCOMPARE(connectRaw(QStringLiteral("KILLED"), &fd), int(d2xx::kBoardReady));
    ::close(fd);
}

void TestEmulatorProcess::stallFailsWrites()
{
    Emulator emu;
    emu.start({"--headless", "--serial", "STALL", "--fault", "stall"});
    QVERIFY(emu.waitReady());

    const auto backend = d2xx::makeSocketBackend();
    std::unique_ptr<d2xx::Device> dev;
    QCOMPARE(backend->open("STALL", dev), FT_OK);
    QCOMPARE(dev->setTimeouts(0, 200), FT_OK);
    const QByteArray frame = DevicePacket::allWhiteFrame();
    FT_STATUS status = FT_OK;
    // The socket buffers take less than a few frames; then a write runs out of time.
    for (int i = 0; i < 16 && status == FT_OK; ++i)
        status = writePacket(*dev, frame);
    QCOMPARE(status, FT_IO_ERROR);
    QVERIFY(emu.lines().isEmpty());

    // The writer gives up; the stalled board notices and takes the next one.
    dev->close();
    dev.reset();
    QTRY_VERIFY_WITH_TIMEOUT(emu.errors().contains("closed"), kEventTimeoutMs);
    QCOMPARE(backend->open("STALL", dev), FT_OK);
}

void TestEmulatorProcess::disconnectAfterFailsLaterWrites()
{
    Emulator emu;
    emu.start({"--headless", "--serial", "DROP", "--fault", "disconnect-after:2"});
    QVERIFY(emu.waitReady());

    const auto backend = d2xx::makeSocketBackend();
    std::unique_ptr<d2xx::Device> dev;
    QCOMPARE(backend->open("DROP", dev), FT_OK);
    QCOMPARE(writePacket(*dev, DevicePacket::outputStart()), FT_OK);
    QCOMPARE(writePacket(*dev, DevicePacket::connectionMark()), FT_OK);
    // Later writes may still land in the socket buffer for a moment; then they fail for good.
    FT_STATUS status = FT_OK;
    QElapsedTimer t;
    t.start();
    while (status == FT_OK && t.elapsed() < kEventTimeoutMs) {
        status = writePacket(*dev, DevicePacket::outputStop());
        QTest::qWait(10);
    }
    QCOMPARE(status, FT_DEVICE_NOT_FOUND);
    QCOMPARE(writePacket(*dev, DevicePacket::outputStop()), FT_DEVICE_NOT_FOUND);

    QTRY_VERIFY_WITH_TIMEOUT(emu.errors().contains("disconnect-after:2"), kEventTimeoutMs);
    QCOMPARE(emu.lines().size(), 2);
    QVERIFY(emu.lines()[0].endsWith(" aa 4 ok"));
    QVERIFY(emu.lines()[1].endsWith(" fe 4 ok"));
}

void TestEmulatorProcess::slowDeliversBytes()
{
    Emulator emu;
    emu.start({"--headless", "--serial", "SLOW", "--fault", "slow:2000"});
    QVERIFY(emu.waitReady());

    const auto backend = d2xx::makeSocketBackend();
    std::unique_ptr<d2xx::Device> dev;
    QCOMPARE(backend->open("SLOW", dev), FT_OK);
    QList<double> timing(DevicePacket::kTimingWords, 1200.0);
    const QList<QByteArray> packets{DevicePacket::calibration(0.5), DevicePacket::outputStart(),
                                    DevicePacket::timing(timing), DevicePacket::outputStop()};
    for (const QByteArray &p : packets)
        QCOMPARE(writePacket(*dev, p), FT_OK);
    QTRY_COMPARE_WITH_TIMEOUT(emu.lines().size(), 4, kEventTimeoutMs);
    QVERIFY(emu.lines()[0].endsWith(" 08 6 ok"));
    QVERIFY(emu.lines()[2].endsWith(" 02 32 ok"));
    QVERIFY(emu.lines()[3].endsWith(" fd 4 ok"));
}

QTEST_GUILESS_MAIN(TestEmulatorProcess)
#include "tst_emulator_process.moc"
