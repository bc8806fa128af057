// The USB back end and the real libftdi1 against modelled chips (usb_model.h) in place of libusb:
// listing, open and set-up, writes, and unplug. Each row checks what the chip saw (its request
// log, its kernel driver, the bytes that arrived) and what our caller got (statuses, the port
// manager's log lines and open failure).

#include "backend.h"
#include "folders.h"
#include "log_file.h"
#include "log_manager.h"
#include "port_manager.h"
#include "usb_model.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <dlfcn.h>
#include <libusb.h>

Q_DECLARE_METATYPE(usbmodel::ChipConfig)
Q_DECLARE_METATYPE(QList<usbmodel::ChipConfig>)
Q_DECLARE_METATYPE(usbmodel::Faults)
Q_DECLARE_METATYPE(OpenFailure)

namespace {

using usbmodel::ChannelMode;
using usbmodel::Chip;
using usbmodel::ChipConfig;

const QString kCreated = QStringLiteral("串口初始化");
const QString kDestroyed = QStringLiteral("串口销毁");
const QString kOpenFailed = QStringLiteral("串口连接失败");
const QString kNotOpened = QStringLiteral("设备未开启");
const QString kConfigured = QStringLiteral("串口连接配置成功");
const QString kClosed = QStringLiteral("串口关闭");
const QString kLogNoAccess = QStringLiteral("无权打开设备: 缺少 udev 规则");
const QString kLogBusy = QStringLiteral("设备已被其他程序占用");
const QString kLogKernelDriver = QStringLiteral("内核串口驱动无法分离");
const QString kLogNotFifo = QStringLiteral("EEPROM 未将通道A设为 245 FIFO 模式");
const QString kLogFullSpeed = QStringLiteral("设备接在全速 USB 端口上, 需要 USB 2.0 高速端口");

constexpr int kFrameSize = 259204;
constexpr std::uint16_t kOwnVendor = 0x1234;
constexpr std::uint16_t kOwnProduct = 0xABCD;
constexpr int kSioReset = 0x00;
constexpr int kSioSetBaudRate = 0x03;
constexpr int kSioSetBitMode = 0x0B;

ChipConfig chip(Chip type, const char *serial, ChannelMode mode = ChannelMode::Fifo)
{
    ChipConfig c;
    c.chip = type;
    c.serial = serial;
    c.channelA = mode;
    return c;
}

// Faults with one of them set.
template <typename Value, typename Field> usbmodel::Faults fault(Field usbmodel::Faults::*field, Value value)
{
    usbmodel::Faults faults;
    faults.*field = value;
    return faults;
}

ChipConfig ft232h(usbmodel::Faults faults = {})
{
    ChipConfig c = chip(Chip::FT232H, "FT1");
    c.faults = faults;
    return c;
}

QStringList qt(const std::vector<std::string> &lines)
{
    QStringList out;
    for (const std::string &line : lines)
        out << QString::fromStdString(line);
    return out;
}

QByteArray bytes(const std::vector<std::uint8_t> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), static_cast<int>(v.size()));
}

QByteArray framePacket()
{
    QByteArray p(kFrameSize, Qt::Uninitialized);
    for (int i = 0; i < kFrameSize; ++i)
        p[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return p;
}

// What a chip sees when it is named: its product string and serial, never its manufacturer.
const QStringList kNamed{"open", "string 2", "string 3", "close"};
// ftdi_usb_open_dev on channel A (auto-detach, claim, reset, 9600 baud), then the EEPROM read.
const QStringList kOpened{"open",
                          "auto-detach 1",
                          "get-config",
                          "claim 0",
                          "ctrl reset 0000 0001",
                          "ctrl baud 04e2 0201",
                          "eeprom-read x128"};
// The port manager's configuration: reset, purge both ways, bit mode reset then synchronous FIFO
// with mask 0x00, RTS/CTS flow control. Transfer sizes and time-outs stay on the host.
const QStringList kSetUp{"ctrl reset 0000 0001",   "ctrl reset 0001 0001",   "ctrl reset 0002 0001",
                         "ctrl bitmode 0000 0001", "ctrl bitmode 4000 0001", "ctrl flow 0000 0101"};
// Giving the board back: the release binds the kernel's serial driver again.
const QStringList kReleased{"release 0", "close"};

} // namespace

class UsbModelTest : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listing_data();
    void listing();
    void manyBadIdsWarnOnce();
    void open_data();
    void open();
    void write_data();
    void write();
    void reopenAfterUnplug_data();
    void reopenAfterUnplug();

  private:
    QStringList finish();

    testsupport::RuntimeFolder m_runtime; // board claims live under it
    testsupport::WorkFolder m_work;
};

void UsbModelTest::initTestCase()
{
    QVERIFY(m_runtime.install());
    // The model, not libusb, must answer: libusb_open, as our code and libftdi1's archive were
    // linked against it, lies in this executable. (The real libusb may still be mapped for
    // OpenCV's camera support; it answers nobody here.) libftdi1's shared library is not loaded.
    Dl_info info{};
    QVERIFY(dladdr(reinterpret_cast<void *>(&libusb_open), &info) != 0);
    QCOMPARE(QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalFilePath(),
             QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    QFile maps(QStringLiteral("/proc/self/maps"));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    QVERIFY2(!maps.readAll().contains("libftdi1.so"), "libftdi1's shared library is loaded");
}

void UsbModelTest::init()
{
    QVERIFY(m_work.enter());
    usbmodel::reset();
    qunsetenv("VEXORA_USB_IDS");
    d2xx::setBackends({d2xx::makeUsbBackend()});
    LogManager::createInstance();
    PortManager::createInstance();
}

void UsbModelTest::cleanup()
{
    PortManager::destroyInstance();
    LogManager::destroyInstance();
    d2xx::setBackends({});
    qunsetenv("VEXORA_USB_IDS");
    // Nothing of libusb's is left behind: every context, device and handle was given back.
    QCOMPARE(usbmodel::liveHandles(), 0);
    QCOMPARE(usbmodel::liveDevices(), 0);
    QCOMPARE(usbmodel::liveContexts(), 0);
    m_work.leave();
}

QStringList UsbModelTest::finish()
{
    PortManager::destroyInstance();
    LogManager::destroyInstance();
    return testsupport::workMessages(m_work.filePath(QStringLiteral("Logs")));
}

void UsbModelTest::listing_data()
{
    QTest::addColumn<QList<ChipConfig>>("chips");
    QTest::addColumn<QByteArray>("usbIds");    // VEXORA_USB_IDS
    QTest::addColumn<QStringList>("serials");  // wildcards
    QTest::addColumn<QStringList>("firstSaw"); // what the first chip saw

    const ChipConfig noManufacturer = ft232h(fault(&usbmodel::Faults::noManufacturer, true));
    const ChipConfig locked = ft232h(fault(&usbmodel::Faults::noAccess, true));
    ChipConfig own = ft232h();
    own.vendor = kOwnVendor;
    own.product = kOwnProduct;

    QTest::newRow("FT232H") << QList<ChipConfig>{ft232h()} << QByteArray() << QStringList{"FT1"} << kNamed;
    QTest::newRow("FT2232H: channel A only")
        << QList<ChipConfig>{chip(Chip::FT2232H, "FD1")} << QByteArray() << QStringList{"FD1A"} << kNamed;
    QTest::newRow("other chips are serial ports, left alone")
        << QList<ChipConfig>{chip(Chip::FT232R, "R1"), chip(Chip::FT4232H, "Q1"), chip(Chip::FT230X, "X1"),
                             chip(Chip::Other, "K1"), ft232h()}
        << QByteArray() << QStringList{"FT1"} << QStringList{};
    QTest::newRow("no access rights: listed by its place")
        << QList<ChipConfig>{locked} << QByteArray() << QStringList{"no access 1-*"}
        << QStringList{"open ACCESS", "open ACCESS"};
    QTest::newRow("no manufacturer string")
        << QList<ChipConfig>{noManufacturer} << QByteArray() << QStringList{"FT1"} << kNamed;
    QTest::newRow("long serial: the record's 15 characters")
        << QList<ChipConfig>{chip(Chip::FT232H, "FT232H-BENCH-000017")} << QByteArray()
        << QStringList{"FT232H-BENCH-00"} << kNamed;
    QTest::newRow("own ids, not named")
        << QList<ChipConfig>{own} << QByteArray() << QStringList{} << QStringList{};
    QTest::newRow("own ids, named") << QList<ChipConfig>{own} << QByteArray("1234:abcd") << QStringList{"FT1"}
                                    << kNamed;
    QTest::newRow("own ids after a malformed entry")
        << QList<ChipConfig>{own} << QByteArray("zz:1, 1234:ABCD") << QStringList{"FT1"} << kNamed;
}

void UsbModelTest::listing()
{
    QFETCH(QList<ChipConfig>, chips);
    QFETCH(QByteArray, usbIds);
    QFETCH(QStringList, serials);
    QFETCH(QStringList, firstSaw);

    std::vector<int> ids;
    for (const ChipConfig &c : chips)
        ids.push_back(usbmodel::plug(c));
    if (!usbIds.isEmpty())
        qputenv("VEXORA_USB_IDS", usbIds);
    const int callsBefore = usbmodel::callCount();

    const QStringList listed = PortManager::instance()->listDevices();
    QVERIFY(usbmodel::callCount() > callsBefore);
    QCOMPARE(listed.size(), serials.size());
    for (int i = 0; i < listed.size(); ++i) {
        const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(serials[i]));
        QVERIFY2(pattern.match(listed[i]).hasMatch(), qPrintable(listed[i]));
    }
    QCOMPARE(qt(usbmodel::requests(ids.front())), firstSaw);
    for (int id : ids)
        QVERIFY(usbmodel::kernelDriverBound(id)); // listing takes no serial port from the kernel
}

namespace {
QStringList s_warnings;
void keepWarning(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg)
        s_warnings << message;
}
} // namespace

// A long wrong list (a script that wrote it badly) gives one warning, not one per entry and listing.
void UsbModelTest::manyBadIdsWarnOnce()
{
    ChipConfig own = ft232h();
    own.vendor = kOwnVendor;
    own.product = kOwnProduct;
    usbmodel::plug(own);
    QByteArrayList entries(15000, "zz:1");
    entries << "1234:abcd";
    qputenv("VEXORA_USB_IDS", entries.join(','));
    s_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepWarning);
    const QStringList first = PortManager::instance()->listDevices();
    const QStringList second = PortManager::instance()->listDevices();
    qInstallMessageHandler(previous);
    QCOMPARE(first, QStringList{"FT1"});
    QCOMPARE(second, first);
    QCOMPARE(s_warnings.size(), 1);
    QVERIFY2(s_warnings[0].contains("VEXORA_USB_IDS: 15000 entries are not vendor:product in hex") &&
                 s_warnings[0].contains("zz:1, zz:1, zz:1, ..."),
             qPrintable(s_warnings[0]));
}

void UsbModelTest::open_data()
{
    QTest::addColumn<ChipConfig>("config");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<OpenFailure>("failure");
    QTest::addColumn<QStringList>("openLog"); // the port manager's lines of the open
    QTest::addColumn<QStringList>("saw");     // the chip's requests during the open

    const QStringList openedLog{kConfigured};
    const QStringList normal = kNamed + kOpened + kSetUp;
    const QStringList refused{kOpenFailed, kNotOpened};
    // ftdi_usb_open_dev up to the claim, and up to the request after it.
    const QStringList claim{"open", "auto-detach 1", "get-config", "claim 0"};
    const QStringList untilSpeed = kNamed + kOpened.mid(0, 6);
    // libftdi1 closed without a release: the driver is bound again by hand.
    const QStringList reattached{"close", "open", "driver? 0", "attach 0", "close"};
    // After a refused claim: is it the kernel's driver or another program that holds it?
    const QStringList probed{"close", "open", "driver? 0", "close"};

    const usbmodel::Faults noManufacturer = fault(&usbmodel::Faults::noManufacturer, true);
    const usbmodel::Faults busy = fault(&usbmodel::Faults::busy, true);
    const usbmodel::Faults undetachable = fault(&usbmodel::Faults::undetachableDriver, true);
    const usbmodel::Faults noAccess = fault(&usbmodel::Faults::noAccess, true);
    const usbmodel::Faults bitModeFails = fault(&usbmodel::Faults::failRequest, kSioSetBitMode);
    const usbmodel::Faults resetFails = fault(&usbmodel::Faults::failRequest, kSioReset);
    const usbmodel::Faults baudFails = fault(&usbmodel::Faults::failRequest, kSioSetBaudRate);
    ChipConfig fullSpeed = ft232h();
    fullSpeed.speed = usbmodel::Speed::Full;

    QTest::newRow("FT232H") << ft232h() << "FT1" << true << OpenFailure::None << openedLog << normal;
    QTest::newRow("FT2232H channel A")
        << chip(Chip::FT2232H, "FD1") << "FD1A" << true << OpenFailure::None << openedLog << normal;
    QTest::newRow("FT2232H channel B is not offered")
        << chip(Chip::FT2232H, "FD1") << "FD1B" << false << OpenFailure::NotFound << QStringList{kOpenFailed}
        << kNamed;
    QTest::newRow("no manufacturer string")
        << ft232h(noManufacturer) << "FT1" << true << OpenFailure::None << openedLog << normal;
    QTest::newRow("long serial by the record's 15 characters")
        << chip(Chip::FT232H, "FT232H-BENCH-000017") << "FT232H-BENCH-00" << true << OpenFailure::None
        << openedLog << normal;
    QTest::newRow("serial not attached")
        << ft232h() << "ZZZ" << false << OpenFailure::NotFound << QStringList{kOpenFailed} << kNamed;
    QTest::newRow("EEPROM: channel A is a UART")
        << chip(Chip::FT232H, "FT1", ChannelMode::Uart) << "FT1" << false << OpenFailure::NotFifo
        << refused + QStringList{kLogNotFifo} << kNamed + kOpened + kReleased;
    QTest::newRow("EEPROM: FT2232H channel A is a UART")
        << chip(Chip::FT2232H, "FD1", ChannelMode::Uart) << "FD1A" << false << OpenFailure::NotFifo
        << refused + QStringList{kLogNotFifo} << kNamed + kOpened + kReleased;
    QTest::newRow("EEPROM: blank") << chip(Chip::FT232H, "FT1", ChannelMode::Blank) << "FT1" << false
                                   << OpenFailure::NotFifo << refused + QStringList{kLogNotFifo}
                                   << kNamed + kOpened + kReleased;
    QTest::newRow("full-speed port") << fullSpeed << "FT1" << false << OpenFailure::FullSpeed
                                     << refused + QStringList{kLogFullSpeed} << untilSpeed + kReleased;
    QTest::newRow("busy: claimed by another program")
        << ft232h(busy) << "FT1" << false << OpenFailure::Busy << refused + QStringList{kLogBusy}
        << kNamed + claim.mid(0, 3) + QStringList{"claim 0 BUSY"} + probed;
    QTest::newRow("kernel driver cannot be detached")
        << ft232h(undetachable) << "FT1" << false << OpenFailure::KernelDriver
        << refused + QStringList{kLogKernelDriver}
        << kNamed + claim.mid(0, 3) + QStringList{"claim 0 BUSY"} + probed;
    QTest::newRow("no access rights")
        << ft232h(noAccess) << "no access 1-*" << false << OpenFailure::NoAccess
        << refused + QStringList{kLogNoAccess}
        << QStringList{"open ACCESS", "open ACCESS", "open ACCESS", "open ACCESS"};
    QTest::newRow("set-up call fails")
        << ft232h(bitModeFails) << "FT1" << false << OpenFailure::SetupFailed
        << QStringList{"串口连接配置失败 FT_SetBitMode = 4", kOpenFailed}
        << kNamed + kOpened + kSetUp.mid(0, 3) + QStringList{"ctrl bitmode 0000 0001 PIPE"} + kReleased;
    QTest::newRow("reset after the claim fails")
        << ft232h(resetFails) << "FT1" << false << OpenFailure::LinkError << QStringList{kOpenFailed}
        << kNamed + claim + QStringList{"ctrl reset 0000 0001 PIPE"} + reattached;
    QTest::newRow("baud rate after the claim fails")
        << ft232h(baudFails) << "FT1" << false << OpenFailure::LinkError << QStringList{kOpenFailed}
        << kNamed + claim + QStringList{"ctrl reset 0000 0001", "ctrl baud 04e2 0201 PIPE"} + reattached;
}

void UsbModelTest::open()
{
    QFETCH(ChipConfig, config);
    QFETCH(QString, serial);
    QFETCH(bool, opened);
    QFETCH(OpenFailure, failure);
    QFETCH(QStringList, openLog);
    QFETCH(QStringList, saw);

    const int id = usbmodel::plug(config);
    const bool boundBefore = usbmodel::kernelDriverBound(id);
    PortManager *port = PortManager::instance();
    const QStringList listed = port->listDevices();
    if (serial.contains(QLatin1Char('*'))) {
        QCOMPARE(listed.size(), 1);
        serial = listed.front();
    }
    usbmodel::clearRequests(id);

    QCOMPARE(port->openDevice(serial), opened);
    QCOMPARE(port->lastOpenFailure(), failure);
    QCOMPARE(qt(usbmodel::requests(id)), saw);
    // The serial port is the kernel's again on every path but a successful open.
    QCOMPARE(usbmodel::kernelDriverBound(id), opened ? false : boundBefore);
    if (opened) {
        QCOMPARE(usbmodel::bitMode(id), 0x40);
        usbmodel::clearRequests(id);
        port->closeDevice();
        QCOMPARE(qt(usbmodel::requests(id)), kReleased);
        QVERIFY(usbmodel::kernelDriverBound(id));
    }

    QStringList log = finish();
    log.removeIf([](const QString &line) {
        return QRegularExpression(QStringLiteral("^串口\\d+ = ")).match(line).hasMatch();
    });
    QStringList expected = QStringList{kCreated} + openLog;
    if (opened)
        expected << kClosed;
    expected << kDestroyed;
    QCOMPARE(log, expected);
}

void UsbModelTest::write_data()
{
    QTest::addColumn<usbmodel::Faults>("faults");
    QTest::addColumn<int>("status");  // of the frame's write
    QTest::addColumn<int>("written"); // bytes the caller is told went out
    QTest::addColumn<QStringList>("saw");
    QTest::addColumn<int>("nextStatus"); // of a small packet after it
    QTest::addColumn<QStringList>("nextSaw");

    const usbmodel::Faults timeout = fault(&usbmodel::Faults::timeoutAfter, 100000);
    const usbmodel::Faults unplug = fault(&usbmodel::Faults::unplugAfter, 5000);
    const usbmodel::Faults stall = fault(&usbmodel::Faults::stallAfter, 1024);

    QTest::newRow("a whole frame arrives intact")
        << usbmodel::Faults{} << int(FT_OK) << kFrameSize << QStringList{"bulk 02 259204"} << int(FT_OK)
        << QStringList{"bulk 02 4"};
    QTest::newRow("time-out keeps the count sent")
        << timeout << int(FT_IO_ERROR) << 100000 << QStringList{"bulk 02 259204 TIMEOUT 100000"}
        << int(FT_IO_ERROR) << QStringList{"bulk 02 4 TIMEOUT 0"};
    QTest::newRow("unplugged: the board is gone, nothing more is sent")
        << unplug << int(FT_DEVICE_NOT_FOUND) << 5000 << QStringList{"bulk 02 259204 NO_DEVICE 5000"}
        << int(FT_DEVICE_NOT_FOUND) << QStringList{};
    QTest::newRow("stall: cleared once, the write failed, the next one goes")
        << stall << int(FT_IO_ERROR) << 1024 << QStringList{"bulk 02 259204 PIPE 1024", "clear-halt 02"}
        << int(FT_OK) << QStringList{"bulk 02 4"};
}

void UsbModelTest::write()
{
    QFETCH(usbmodel::Faults, faults);
    QFETCH(int, status);
    QFETCH(int, written);
    QFETCH(QStringList, saw);
    QFETCH(int, nextStatus);
    QFETCH(QStringList, nextSaw);

    const int id = usbmodel::plug(ft232h(faults));
    FT_HANDLE handle = nullptr;
    char serial[] = "FT1";
    QCOMPARE(int(FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &handle)), int(FT_OK));
    QCOMPARE(int(FT_SetBitMode(handle, 0x00, FT_BITMODE_SYNC_FIFO)), int(FT_OK));
    QCOMPARE(int(FT_SetTimeouts(handle, 3000, 1000)), int(FT_OK));
    usbmodel::clearRequests(id);

    QByteArray frame = framePacket();
    DWORD count = 0;
    QCOMPARE(int(FT_Write(handle, frame.data(), DWORD(frame.size()), &count)), status);
    QCOMPARE(int(count), written);
    QCOMPARE(qt(usbmodel::requests(id)), saw);
    QVERIFY(bytes(usbmodel::received(id)) == frame.left(written));

    usbmodel::clearRequests(id);
    QByteArray mark = QByteArray::fromHex("FFFE0D0A");
    QCOMPARE(int(FT_Write(handle, mark.data(), DWORD(mark.size()), &count)), nextStatus);
    QCOMPARE(qt(usbmodel::requests(id)), nextSaw);
    if (nextStatus == FT_OK)
        QCOMPARE(bytes(usbmodel::received(id)).right(mark.size()), mark);
    FT_Close(handle);
}

void UsbModelTest::reopenAfterUnplug_data()
{
    QTest::addColumn<bool>("duringWrite");
    QTest::newRow("unplugged during a write") << true;
    QTest::newRow("unplugged while idle") << false;
}

void UsbModelTest::reopenAfterUnplug()
{
    QFETCH(bool, duringWrite);

    usbmodel::Faults faults;
    if (duringWrite)
        faults.unplugAfter = 10;
    const int id = usbmodel::plug(ft232h(faults));
    char serial[] = "FT1";
    FT_HANDLE dead = nullptr;
    QCOMPARE(int(FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &dead)), int(FT_OK));
    QCOMPARE(int(FT_SetBitMode(dead, 0x00, FT_BITMODE_SYNC_FIFO)), int(FT_OK));
    QByteArray packet(100, '\x55');
    DWORD count = 0;
    if (duringWrite)
        QCOMPARE(int(FT_Write(dead, packet.data(), DWORD(packet.size()), &count)), int(FT_DEVICE_NOT_FOUND));
    else
        usbmodel::unplug(id);
    usbmodel::replug(id);

    // The board is back, but the old handle does not hold it.
    const auto listed = [](FT_DEVICE_LIST_INFO_NODE *node) {
        DWORD n = 0;
        if (FT_CreateDeviceInfoList(&n) != FT_OK || n != 1)
            return false;
        return FT_GetDeviceInfoList(node, &n) == FT_OK && n == 1;
    };
    FT_DEVICE_LIST_INFO_NODE node{};
    QVERIFY(listed(&node));
    QCOMPARE(QByteArray(node.SerialNumber), QByteArray("FT1"));
    QCOMPARE(node.Flags & FT_FLAGS_OPENED, ULONG(0));
    QCOMPARE(node.ftHandle, nullptr);

    // Closing the dead handle touches nothing of the new board; the board opens afresh.
    usbmodel::clearRequests(id);
    FT_Close(dead);
    QVERIFY(usbmodel::kernelDriverBound(id));
    FT_HANDLE handle = nullptr;
    QCOMPARE(int(FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &handle)), int(FT_OK));
    QVERIFY(listed(&node));
    QCOMPARE(node.Flags & FT_FLAGS_OPENED, FT_FLAGS_OPENED);
    QCOMPARE(node.ftHandle, handle);
    QCOMPARE(int(FT_SetBitMode(handle, 0x00, FT_BITMODE_SYNC_FIFO)), int(FT_OK));
    QCOMPARE(int(FT_Write(handle, packet.data(), DWORD(packet.size()), &count)), int(FT_OK));
    QVERIFY(bytes(usbmodel::received(id)) == packet);
    QCOMPARE(int(FT_Close(handle)), int(FT_OK));
    QVERIFY(usbmodel::kernelDriverBound(id));
}

QTEST_GUILESS_MAIN(UsbModelTest)
#include "tst_usb_model.moc"
