#include "port_manager.h"

#include "board_folder.h"
#include "d2xx.h"
#include "log_manager.h"

#include <QDebug>
#include <QMutexLocker>

#include <vector>

namespace {

PortManager *g_instance = nullptr;

// Log texts.
const QString kLogCreated = QStringLiteral("串口初始化");
const QString kLogDestroyed = QStringLiteral("串口销毁");
const QString kLogDevicePrefix = QStringLiteral("串口");
const QString kLogDeviceSeparator = QStringLiteral(" = ");
const QString kLogOpenFailed = QStringLiteral("串口连接失败");
const QString kLogNotOpened = QStringLiteral("设备未开启");
const QString kLogConfigured = QStringLiteral("串口连接配置成功");
const QString kLogSending = QStringLiteral("发送数据 = ");
const QString kLogSent = QStringLiteral("数据发送成功");
const QString kLogSendFailed = QStringLiteral("数据发送失败");
const QString kLogClosed = QStringLiteral("串口关闭");
// Why an open failed, after "串口连接失败" (and "设备未开启").
const QString kLogNoAccess = QStringLiteral("无权打开设备: 缺少 udev 规则");
const QString kLogBusy = QStringLiteral("设备已被其他程序占用");
const QString kLogKernelDriver = QStringLiteral("内核串口驱动无法分离");
const QString kLogNotFifo = QStringLiteral("EEPROM 未将通道A设为 245 FIFO 模式");
const QString kLogFullSpeed = QStringLiteral("设备接在全速 USB 端口上, 需要 USB 2.0 高速端口");
// "串口连接配置失败 FT_SetBitMode = 4": the first configuration call that failed, and its status.
const QString kLogSetupFailed = QStringLiteral("串口连接配置失败 %1 = %2");

// Debug output of the listing (not in the log file).
const char *const kDebugListFailed = "获取串口列表失败";
const char *const kDebugNoDevices = "当前没有串口连接";
const char *const kDebugInfoFailed = "获取串口信息失败";

// Link configuration.
constexpr ULONG kPurgeBoth = FT_PURGE_RX | FT_PURGE_TX;
constexpr UCHAR kBitMask = 0x00;
constexpr ULONG kTransferSize = 65536;
constexpr UCHAR kNoFlowChar = 0;
constexpr ULONG kReadTimeoutMs = 3000;
constexpr ULONG kWriteTimeoutMs = 1000;

// Short form of large packets.
constexpr int kHeadBytes = 16;
constexpr int kTailBytes = 2;
const QString kEllipsis = QStringLiteral("\u2026");

const char kHexDigits[] = "0123456789ABCDEF";

QChar *writeHex(QChar *out, const char *bytes, int count)
{
    for (int i = 0; i < count; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        *out++ = QLatin1Char(kHexDigits[b >> 4]);
        *out++ = QLatin1Char(kHexDigits[b & 0x0F]);
    }
    return out;
}

QString hex(const char *bytes, int count)
{
    QString text(count * 2, Qt::Uninitialized);
    writeHex(text.data(), bytes, count);
    return text;
}

void log(const QString &message, LogManager::Wake wake = LogManager::Wake::Now)
{
    LogManager::instance()->addLog(message, wake);
}

WriteFailure failureOf(FT_STATUS status)
{
    switch (status) {
    case FT_OK:
        return WriteFailure::None;
    case FT_IO_ERROR:
        return WriteFailure::TimedOut;
    case FT_DEVICE_NOT_FOUND:
        return WriteFailure::BoardGone;
    case FT_INVALID_HANDLE:
        return WriteFailure::NotOpen;
    default:
        return WriteFailure::LinkError;
    }
}

OpenFailure failureOf(d2xx::OpenRefusal refusal, FT_STATUS status)
{
    switch (refusal) {
    case d2xx::OpenRefusal::NoAccess:
        return OpenFailure::NoAccess;
    case d2xx::OpenRefusal::Busy:
        return OpenFailure::Busy;
    case d2xx::OpenRefusal::KernelDriver:
        return OpenFailure::KernelDriver;
    case d2xx::OpenRefusal::NotFifo:
        return OpenFailure::NotFifo;
    case d2xx::OpenRefusal::FullSpeed:
        return OpenFailure::FullSpeed;
    case d2xx::OpenRefusal::None:
        break;
    }
    switch (status) {
    case FT_DEVICE_NOT_FOUND:
        return OpenFailure::NotFound;
    case FT_DEVICE_NOT_OPENED:
        return OpenFailure::NotOpened;
    default:
        return OpenFailure::LinkError;
    }
}

QString reasonLine(OpenFailure failure)
{
    switch (failure) {
    case OpenFailure::NoAccess:
        return kLogNoAccess;
    case OpenFailure::Busy:
        return kLogBusy;
    case OpenFailure::KernelDriver:
        return kLogKernelDriver;
    case OpenFailure::NotFifo:
        return kLogNotFifo;
    case OpenFailure::FullSpeed:
        return kLogFullSpeed;
    default:
        return {};
    }
}

} // namespace

const char *writeFailureText(WriteFailure failure)
{
    switch (failure) {
    case WriteFailure::None:
        return "sent";
    case WriteFailure::NotOpen:
        return "no board open";
    case WriteFailure::TimedOut:
        return "time-out";
    case WriteFailure::BoardGone:
        return "board gone";
    case WriteFailure::LinkError:
        break;
    }
    return "link error";
}

const char *openFailureAdvice(OpenFailure failure)
{
    switch (failure) {
    case OpenFailure::NoAccess:
        return "No access to the board: the udev rule is missing.\n"
               "Install packaging/70-vexora-ftdi.rules into /etc/udev/rules.d/, run "
               "\"sudo udevadm control --reload-rules\" and plug the board in again (README, \"Real "
               "boards\").";
    case OpenFailure::NotFifo:
        return "The board's EEPROM does not set channel A to 245 FIFO mode.\n"
               "Write it with ftdi_eeprom (Debian package ftdi-eeprom) and cha_type=FIFO, then plug "
               "the board in again (README, \"Real boards\").";
    case OpenFailure::FullSpeed:
        return "The board is on a full-speed USB port, too slow for its frames.\n"
               "Plug it into a USB 2.0 high-speed port, not through a USB 1.1 hub.";
    case OpenFailure::Busy:
        return "Another program holds the board. Close that program and try again.";
    case OpenFailure::KernelDriver:
        return "The kernel's serial driver (ftdi_sio) holds the board and cannot be detached.\n"
               "Unload it (\"sudo modprobe -r ftdi_sio\") and try again.";
    case OpenFailure::SetupFailed:
        return "The board did not take its set-up (the log names the call). Plug it in again and retry.";
    default:
        return nullptr;
    }
}

void PortManager::createInstance()
{
    if (!g_instance)
        g_instance = new PortManager;
}

PortManager *PortManager::instance()
{
    return g_instance;
}

void PortManager::destroyInstance()
{
    delete g_instance;
    g_instance = nullptr;
}

QString PortManager::boardFolder()
{
    return d2xx::boardFolder();
}

PortManager::PortManager() : QObject(nullptr)
{
    log(kLogCreated);
}

PortManager::~PortManager()
{
    log(kLogDestroyed);
    closeDevice();
}

QString PortManager::packetLogText(const QByteArray &packet)
{
    const int size = packet.size();
    if (size <= kFullHexLimit)
        return hex(packet.constData(), size);
    const QString length = QStringLiteral(" (%1 bytes)").arg(size);
    QString text((kHeadBytes + kTailBytes) * 2 + kEllipsis.size() + length.size(), Qt::Uninitialized);
    QChar *out = writeHex(text.data(), packet.constData(), kHeadBytes);
    for (QChar c : kEllipsis)
        *out++ = c;
    out = writeHex(out, packet.constData() + size - kTailBytes, kTailBytes);
    for (QChar c : length)
        *out++ = c;
    return text;
}

QStringList PortManager::listDevices()
{
    QStringList serials;
    for (const BoardInfo &board : listBoards())
        serials.append(board.serial);
    return serials;
}

QList<BoardInfo> PortManager::listBoards()
{
    DWORD count = 0;
    if (FT_CreateDeviceInfoList(&count) != FT_OK) {
        qDebug().noquote() << kDebugListFailed;
        return {};
    }
    if (count == 0) {
        qDebug().noquote() << kDebugNoDevices;
        return {};
    }
    std::vector<FT_DEVICE_LIST_INFO_NODE> nodes(count);
    if (FT_GetDeviceInfoList(nodes.data(), &count) != FT_OK) {
        qDebug().noquote() << kDebugInfoFailed;
        return {};
    }
    QList<BoardInfo> boards;
    for (DWORD i = 0; i < count; ++i) {
        const FT_DEVICE_LIST_INFO_NODE &node = nodes[i];
        // The fields need not be terminated when a driver fills all of them.
        BoardInfo board;
        board.serial =
            QString::fromUtf8(node.SerialNumber, qstrnlen(node.SerialNumber, sizeof node.SerialNumber));
        const QByteArray description(node.Description, qstrnlen(node.Description, sizeof node.Description));
        if (description == d2xx::kEmulatedBoardDescription)
            board.kind = BoardInfo::Kind::Emulated;
        else if (node.Type == FT_DEVICE_232H)
            board.kind = BoardInfo::Kind::UsbFt232h;
        else if (node.Type == FT_DEVICE_2232H)
            board.kind = BoardInfo::Kind::UsbFt2232h;
        board.inUse = (node.Flags & FT_FLAGS_OPENED) != 0;
        log(kLogDevicePrefix + QString::number(i) + kLogDeviceSeparator + board.serial);
        boards.append(board);
    }
    return boards;
}

bool PortManager::openDevice(QString serialNumber)
{
    QMutexLocker locker(&m_handleMutex);
    // A second open without a close would leave the first board claimed and its handle lost.
    closeLocked();
    QByteArray serial = serialNumber.toUtf8();
    FT_HANDLE handle = nullptr;
    const FT_STATUS status = FT_OpenEx(serial.data(), FT_OPEN_BY_SERIAL_NUMBER, &handle);
    if (status != FT_OK) {
        const OpenFailure failure = failureOf(d2xx::lastOpenRefusal(), status);
        m_openFailure = failure;
        log(kLogOpenFailed);
        if (status == FT_DEVICE_NOT_OPENED)
            log(kLogNotOpened);
        const QString reason = reasonLine(failure);
        if (!reason.isEmpty())
            log(reason);
        return false;
    }
    m_handle = handle;
    if (!configureLocked()) {
        // A board that did not take its set-up would swallow or garble every packet.
        FT_Close(m_handle);
        m_handle = nullptr;
        m_openFailure = OpenFailure::SetupFailed;
        log(kLogOpenFailed);
        return false;
    }
    m_openFailure = OpenFailure::None;
    return true;
}

OpenFailure PortManager::lastOpenFailure() const
{
    return m_openFailure;
}

bool PortManager::configure()
{
    QMutexLocker locker(&m_handleMutex);
    return m_handle && configureLocked();
}

bool PortManager::configureLocked()
{
    // The first call that fails ends the set-up; its name and status go to the log.
    const char *failed = nullptr;
    FT_STATUS status = FT_OK;
    const auto step = [&](const char *name, auto call) {
        if (failed)
            return;
        status = call();
        if (status != FT_OK)
            failed = name;
    };
    step("FT_ResetDevice", [&] { return FT_ResetDevice(m_handle); });
    step("FT_Purge", [&] { return FT_Purge(m_handle, kPurgeBoth); });
    step("FT_SetBitMode", [&] { return FT_SetBitMode(m_handle, kBitMask, FT_BITMODE_SYNC_FIFO); });
    step("FT_SetUSBParameters", [&] { return FT_SetUSBParameters(m_handle, kTransferSize, kTransferSize); });
    step("FT_SetFlowControl",
         [&] { return FT_SetFlowControl(m_handle, FT_FLOW_RTS_CTS, kNoFlowChar, kNoFlowChar); });
    step("FT_SetTimeouts", [&] { return FT_SetTimeouts(m_handle, kReadTimeoutMs, kWriteTimeoutMs); });
    if (failed) {
        log(kLogSetupFailed.arg(QLatin1String(failed)).arg(status));
        return false;
    }
    log(kLogConfigured);
    return true;
}

WriteResult PortManager::writeData(QByteArray packet)
{
    QMutexLocker locker(&m_handleMutex);
    if (!m_handle)
        return {WriteFailure::NotOpen, FT_INVALID_HANDLE, false};
    // Its outcome's line follows when the write returns: one wake-up of the log writer per packet.
    log(kLogSending + packetLogText(packet), LogManager::Wake::WithNext);
    DWORD written = 0;
    const auto size = static_cast<DWORD>(packet.size());
    // constData: data() would detach and copy a packet that the caller still shares.
    FT_STATUS status = FT_Write(m_handle, const_cast<char *>(packet.constData()), size, &written);
    // A short count is a time-out, whatever the driver said.
    if (status == FT_OK && written < size)
        status = FT_IO_ERROR;
    log(status == FT_OK ? kLogSent : kLogSendFailed);

    WriteResult result{failureOf(status), status, false};
    const bool torn = status != FT_OK && written > 0 && written < size;
    if (result.failure == WriteFailure::BoardGone || torn) {
        closeLocked();
        result.linkLost = true;
    }
    return result;
}

void PortManager::closeDevice()
{
    QMutexLocker locker(&m_handleMutex);
    closeLocked();
}

void PortManager::closeLocked()
{
    if (!m_handle)
        return;
    log(kLogClosed);
    FT_Close(m_handle);
    m_handle = nullptr;
}
