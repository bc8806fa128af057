// PortManager against the scripted back end, with a real log writer: what each operation calls on
// the link, what it returns, and the exact lines that reach the day's log file.

#include "folders.h"
#include "log_file.h"
#include "log_manager.h"
#include "port_manager.h"
#include "scripted_board.h"

#include <QTest>

#include <memory>

namespace {

std::vector<std::uint8_t> bytesOf(const QByteArray &a)
{
    return {a.begin(), a.end()};
}

QByteArray rampPacket(int size)
{
    QByteArray p(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        p[i] = static_cast<char>(i % 256);
    return p;
}

QByteArray framePacket()
{
    return QByteArray::fromHex("FF00") + QByteArray(259200, '\x80') + QByteArray::fromHex("0D0A");
}

} // namespace

class PortManagerTest : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void operations_data();
    void operations();
    void configureSequence();
    void writeResults_data();
    void writeResults();
    void packetLogText_data();
    void packetLogText();

  private:
    // Tears both singletons down and returns the messages of the log file, without time stamps.
    QStringList finish();

    testsupport::WorkFolder m_work;
    std::shared_ptr<d2xx::ScriptedBackend> m_backend;
};

void PortManagerTest::init()
{
    QVERIFY(m_work.enter());
    m_backend = testsupport::installScriptedBackend();
    LogManager::createInstance();
    PortManager::createInstance();
}

void PortManagerTest::cleanup()
{
    PortManager::destroyInstance();
    LogManager::destroyInstance();
    d2xx::setBackends({});
    m_backend.reset();
    m_work.leave();
}

QStringList PortManagerTest::finish()
{
    PortManager::destroyInstance();
    LogManager::destroyInstance();
    return testsupport::workMessages(m_work.filePath(QStringLiteral("Logs")));
}

void PortManagerTest::operations_data()
{
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<int>("listStatus");
    QTest::addColumn<QString>("openSerial"); // empty: no open
    QTest::addColumn<int>("openStatus");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<bool>("unplug");
    QTest::addColumn<int>("writeStatus");
    QTest::addColumn<bool>("write");
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<bool>("closeExplicitly");
    QTest::addColumn<QStringList>("expectedList");
    QTest::addColumn<QStringList>("expectedLog");

    const QStringList one{"A1B2C3"};
    const QByteArray mark = QByteArray::fromHex("FFFE0D0A");
    const QString listed = "串口0 = A1B2C3";

    QTest::newRow("open, write, destructor closes")
        << one << 0 << "A1B2C3" << 0 << true << false << 0 << true << mark << false << one
        << QStringList{"串口初始化",   listed,     "串口连接配置成功", "发送数据 = FFFE0D0A",
                       "数据发送成功", "串口销毁", "串口关闭"};
    QTest::newRow("closed explicitly, twice")
        << one << 0 << "A1B2C3" << 0 << true << false << 0 << true << mark << true << one
        << QStringList{"串口初始化",   listed,     "串口连接配置成功", "发送数据 = FFFE0D0A",
                       "数据发送成功", "串口关闭", "串口销毁"};
    QTest::newRow("open fails with 3, write dropped")
        << one << 0 << "A1B2C3" << int(FT_DEVICE_NOT_OPENED) << false << false << 0 << true << mark << true
        << one << QStringList{"串口初始化", listed, "串口连接失败", "设备未开启", "串口销毁"};
    QTest::newRow("open fails with another status")
        << one << 0 << "A1B2C3" << int(FT_IO_ERROR) << false << false << 0 << true << mark << false << one
        << QStringList{"串口初始化", listed, "串口连接失败", "串口销毁"};
    QTest::newRow("serial not attached")
        << one << 0 << "ZZZ" << 0 << false << false << 0 << false << QByteArray() << false << one
        << QStringList{"串口初始化", listed, "串口连接失败", "串口销毁"};
    QTest::newRow("write fails") << one << 0 << "A1B2C3" << 0 << true << false << int(FT_IO_ERROR) << true
                                 << mark << true << one
                                 << QStringList{
                                        "串口初始化",   listed,     "串口连接配置成功", "发送数据 = FFFE0D0A",
                                        "数据发送失败", "串口关闭", "串口销毁"};
    QTest::newRow("write to an unplugged board")
        << one << 0 << "A1B2C3" << 0 << true << true << 0 << true << mark << true << one
        << QStringList{"串口初始化",   listed,     "串口连接配置成功", "发送数据 = FFFE0D0A",
                       "数据发送失败", "串口关闭", "串口销毁"};
    QTest::newRow("write with no device open")
        << one << 0 << "" << 0 << false << false << 0 << true << mark << true << one
        << QStringList{"串口初始化", listed, "串口销毁"};
    QTest::newRow("empty packet") << one << 0 << "A1B2C3" << 0 << true << false << 0 << true << QByteArray("")
                                  << true << one
                                  << QStringList{"串口初始化",  listed,         "串口连接配置成功",
                                                 "发送数据 = ", "数据发送成功", "串口关闭",
                                                 "串口销毁"};
    QTest::newRow("frame packet logged in short form")
        << one << 0 << "A1B2C3" << 0 << true << false << 0 << true << framePacket() << true << one
        << QStringList{
               "串口初始化",       listed,
               "串口连接配置成功", "发送数据 = FF00" + QString("80").repeated(14) + "…0D0A (259204 bytes)",
               "数据发送成功",     "串口关闭",
               "串口销毁"};
    QTest::newRow("two devices, one without serial")
        << QStringList{"FT1", ""} << 0 << "" << 0 << false << false << 0 << false << QByteArray() << false
        << QStringList{"FT1", ""} << QStringList{"串口初始化", "串口0 = FT1", "串口1 = ", "串口销毁"};
    QTest::newRow("no devices") << QStringList{} << 0 << "" << 0 << false << false << 0 << false
                                << QByteArray() << false << QStringList{}
                                << QStringList{"串口初始化", "串口销毁"};
    QTest::newRow("list fails") << one << int(FT_OTHER_ERROR) << "" << 0 << false << false << 0 << false
                                << QByteArray() << false << QStringList{}
                                << QStringList{"串口初始化", "串口销毁"};
}

void PortManagerTest::operations()
{
    QFETCH(QStringList, devices);
    QFETCH(int, listStatus);
    QFETCH(QString, openSerial);
    QFETCH(int, openStatus);
    QFETCH(bool, opened);
    QFETCH(bool, unplug);
    QFETCH(int, writeStatus);
    QFETCH(bool, write);
    QFETCH(QByteArray, packet);
    QFETCH(bool, closeExplicitly);
    QFETCH(QStringList, expectedList);
    QFETCH(QStringList, expectedLog);

    for (const QString &serial : devices)
        m_backend->addDevice(serial.toStdString());
    m_backend->setListStatus(FT_STATUS(listStatus));
    if (openStatus != 0)
        m_backend->setOpenStatus(openSerial.toStdString(), FT_STATUS(openStatus));

    PortManager *port = PortManager::instance();
    QCOMPARE(port->listDevices(), expectedList);
    if (!openSerial.isEmpty())
        QCOMPARE(port->openDevice(openSerial), opened);
    if (unplug)
        m_backend->removeDevice(openSerial.toStdString());
    if (writeStatus != 0)
        m_backend->failWrites(FT_STATUS(writeStatus));
    if (write)
        port->writeData(packet);
    if (closeExplicitly) {
        port->closeDevice();
        port->closeDevice();
    }

    QCOMPARE(finish(), expectedLog);

    // The link saw exactly one whole write, and one close, for an open board; nothing otherwise.
    int writes = 0, closes = 0;
    for (const d2xx::RecordedCall &call : m_backend->calls()) {
        if (call.function == "FT_Write") {
            ++writes;
            QCOMPARE(call.args, std::vector<std::uint64_t>{std::uint64_t(packet.size())});
            QVERIFY(call.data == bytesOf(packet));
        }
        closes += call.function == "FT_Close";
    }
    QCOMPARE(writes, opened && write ? 1 : 0);
    QCOMPARE(closes, opened ? 1 : 0);
}

void PortManagerTest::configureSequence()
{
    const std::string serial = "Ü12"; // UTF-8 both ways: listed, then opened by the listed text
    m_backend->addDevice(serial);
    PortManager *port = PortManager::instance();
    const QStringList listed = port->listDevices();
    QCOMPARE(listed, QStringList{QStringLiteral("Ü12")});
    m_backend->clearCalls();
    QVERIFY(port->openDevice(listed.first()));

    struct Expected
    {
        const char *function;
        std::vector<std::uint64_t> args;
    };
    const std::vector<Expected> expected{
        {"FT_OpenEx", {FT_OPEN_BY_SERIAL_NUMBER}},
        {"FT_ResetDevice", {}},
        {"FT_Purge", {3}},
        {"FT_SetBitMode", {0x00, 0x40}},
        {"FT_SetUSBParameters", {65536, 65536}},
        {"FT_SetFlowControl", {0x0100, 0, 0}},
        {"FT_SetTimeouts", {3000, 1000}},
    };
    const std::vector<d2xx::RecordedCall> calls = m_backend->calls();
    QCOMPARE(calls.size(), expected.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        QCOMPARE(calls[i].function, std::string(expected[i].function));
        QCOMPARE(calls[i].serial, serial);
        QCOMPARE(calls[i].args, expected[i].args);
    }

    // A second open without a close gives the first board back instead of losing its handle.
    QVERIFY(port->openDevice(listed.first()));
    const std::vector<d2xx::RecordedCall> after = m_backend->calls();
    QCOMPARE(after.at(expected.size()).function, std::string("FT_Close"));
}

void PortManagerTest::writeResults_data()
{
    QTest::addColumn<int>("status"); // of the first write
    QTest::addColumn<int>("written");
    QTest::addColumn<bool>("unplug");
    QTest::addColumn<int>("failure");
    QTest::addColumn<bool>("linkLost");

    QTest::newRow("taken whole") << 0 << 4 << false << int(WriteFailure::None) << false;
    QTest::newRow("time-out, nothing sent")
        << int(FT_IO_ERROR) << 0 << false << int(WriteFailure::TimedOut) << false;
    QTest::newRow("time-out cut the packet")
        << int(FT_IO_ERROR) << 2 << false << int(WriteFailure::TimedOut) << true;
    QTest::newRow("other failure part-way")
        << int(FT_OTHER_ERROR) << 3 << false << int(WriteFailure::LinkError) << true;
    QTest::newRow("board gone") << 0 << 0 << true << int(WriteFailure::BoardGone) << true;
    QTest::newRow("other failure") << int(FT_OTHER_ERROR) << 0 << false << int(WriteFailure::LinkError)
                                   << false;
}

// What the caller is told, and that a lost link takes no further packet: nothing written after a
// torn one can be taken by the board as its rest.
void PortManagerTest::writeResults()
{
    QFETCH(int, status);
    QFETCH(int, written);
    QFETCH(bool, unplug);
    QFETCH(int, failure);
    QFETCH(bool, linkLost);

    m_backend->addDevice("A1");
    PortManager *port = PortManager::instance();
    QVERIFY(port->openDevice(QStringLiteral("A1")));
    if (unplug)
        m_backend->removeDevice("A1");
    if (status != 0)
        m_backend->failWrites(FT_STATUS(status), 1, DWORD(written));
    const QByteArray mark = QByteArray::fromHex("FFFE0D0A");
    const WriteResult first = port->writeData(mark);
    QCOMPARE(int(first.failure), failure);
    QCOMPARE(first.linkLost, linkLost);
    QCOMPARE(bool(first), failure == int(WriteFailure::None));

    m_backend->clearCalls();
    const WriteResult second = port->writeData(mark);
    if (linkLost) {
        QCOMPARE(int(second.failure), int(WriteFailure::NotOpen));
        QVERIFY(m_backend->calls().empty());
        const QStringList log = finish();
        QCOMPARE(log.mid(log.size() - 4),
                 QStringList({"发送数据 = FFFE0D0A", "数据发送失败", "串口关闭", "串口销毁"}));
    } else if (!unplug) {
        QVERIFY(second.ok());
        QCOMPARE(m_backend->writes().size(), std::size_t(1));
    }
}

void PortManagerTest::packetLogText_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("expected");

    const QByteArray full = rampPacket(PortManager::kFullHexLimit);
    QTest::newRow("connection mark") << QByteArray::fromHex("FFFE0D0A") << "FFFE0D0A";
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("lower-case digits never appear") << QByteArray::fromHex("abcdef0a") << "ABCDEF0A";
    QTest::newRow("4096 bytes, full form") << full << QString::fromLatin1(full.toHex().toUpper());
    QTest::newRow("4097 bytes, short form")
        << rampPacket(PortManager::kFullHexLimit + 1) << "000102030405060708090A0B0C0D0E0F…FF00 (4097 bytes)";
    QTest::newRow("video frame") << framePacket()
                                 << "FF00" + QString("80").repeated(14) + "…0D0A (259204 bytes)";
}

void PortManagerTest::packetLogText()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, expected);
    QCOMPARE(PortManager::packetLogText(packet), expected);
}

QTEST_GUILESS_MAIN(PortManagerTest)
#include "tst_port_manager.moc"
