// USB boards through libftdi1. Every enumeration and every open board has an ftdi context (and so
// a libusb context) of its own, so boards on different threads never share state. A packet goes
// down as one bulk transfer: unlike ftdi_write_data, that keeps the count already sent when the
// time-out hits and tells a time-out from an unplugged board.
//
// Only boards that can stream are offered: an FT232H, and channel A of an FT2232H (synchronous
// FIFO exists on no other chip or channel). An open is refused, with the reason noted for the
// caller, when the board cannot be had, when its EEPROM does not set channel A to 245 FIFO, or
// when it sits on a full-speed port.

#include "backend.h"
#include "usb_status.h"

#include <QDebug>

#include <libftdi1/ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace d2xx {

namespace {

constexpr int kStringLength = 128;
// The stand-in serial of a board that may not be opened: the serial needs an open device.
const std::string kNoAccessPrefix = "no access ";
// Extra vendor:product ids, for boards with ids of their own ("1234:5678,1234:5679").
const char *const kExtraIdsVariable = "VEXORA_USB_IDS";
constexpr qsizetype kShownBadIds = 3; // a warning names this many of the entries it leaves out

constexpr int kFtdiVendorId = 0x0403;
constexpr int kFt232HProductId = 0x6014;
constexpr int kFt2232HProductId = 0x6010;
constexpr int kFt2232HRelease = 0x0700;
constexpr int kFt232HRelease = 0x0900;
constexpr int kChannelA = 0;

// libftdi1 1.5 results of ftdi_usb_open_dev.
constexpr int kFtdiUnableToConfig = -3;
constexpr int kFtdiUnableToOpen = -4;
constexpr int kFtdiUnableToClaim = -5;
constexpr int kFtdiResetFailed = -6;
constexpr int kFtdiBaudRateFailed = -7;
constexpr int kFtdiNoPermission = -8;
constexpr int kFtdiDescriptorFailed = -9;
constexpr int kFtdiConfigDescriptorFailed = -10;
constexpr int kFtdiGetConfigurationFailed = -12;

struct ContextDeleter
{
    void operator()(ftdi_context *ctx) const { ftdi_free(ctx); }
};
using Context = std::unique_ptr<ftdi_context, ContextDeleter>;

struct ListDeleter
{
    void operator()(ftdi_device_list *list) const { ftdi_list_free2(list); }
};
using List = std::unique_ptr<ftdi_device_list, ListDeleter>;

struct UsbId
{
    int vendor;
    int product;
};

// The entries of VEXORA_USB_IDS that are no ids, in one warning for each value of the variable:
// every listing reads it again, and one wrong list must not flood standard error.
void warnOnce(const QString &value, const QStringList &bad)
{
    static std::mutex mutex;
    static QString warned;
    std::lock_guard<std::mutex> lock(mutex);
    if (bad.isEmpty() || value == warned)
        return;
    warned = value;
    const QStringList shown = bad.mid(0, kShownBadIds);
    qWarning().noquote() << QStringLiteral("%1: %2 %3 not vendor:product in hex and left out: %4%5")
                                .arg(QLatin1String(kExtraIdsVariable))
                                .arg(bad.size())
                                .arg(bad.size() == 1 ? QStringLiteral("entry is")
                                                     : QStringLiteral("entries are"))
                                .arg(shown.join(QStringLiteral(", ")))
                                .arg(bad.size() > shown.size() ? QStringLiteral(", ...") : QString());
}

// The standard ids of the two chips, then those named in VEXORA_USB_IDS.
std::vector<UsbId> usbIds()
{
    std::vector<UsbId> ids{{kFtdiVendorId, kFt232HProductId}, {kFtdiVendorId, kFt2232HProductId}};
    const QString extra = QString::fromLocal8Bit(qgetenv(kExtraIdsVariable));
    QStringList bad;
    for (const QString &entry : extra.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList parts = entry.trimmed().split(QLatin1Char(':'));
        bool vendorOk = false;
        bool productOk = false;
        const int vendor = parts.value(0).toInt(&vendorOk, 16);
        const int product = parts.value(1).toInt(&productOk, 16);
        if (parts.size() != 2 || !vendorOk || !productOk || vendor <= 0 || vendor > 0xFFFF || product <= 0 ||
            product > 0xFFFF) {
            bad << entry.trimmed();
            continue;
        }
        ids.push_back({vendor, product});
    }
    warnOnce(extra, bad);
    return ids;
}

// One board as it is listed.
struct Channel
{
    libusb_device *dev;
    DeviceInfo info;
};

// An open board's location: bus and address, so that a replugged board (new address) is another.
DWORD locationOf(libusb_device *dev)
{
    return (static_cast<DWORD>(libusb_get_bus_number(dev)) << 8) | libusb_get_device_address(dev);
}

// libusb's own verdict on opening the device, for when libftdi1 only says that it failed.
int probeOpen(libusb_device *dev)
{
    libusb_device_handle *handle = nullptr;
    const int result = libusb_open(dev, &handle);
    if (result == 0)
        libusb_close(handle);
    return result;
}

// Every FT232H and FT2232H that libusb sees. No USB access (a container, CI) lists nothing.
FT_STATUS listChannels(ftdi_context *ctx, std::vector<List> &lists, std::vector<Channel> &out)
{
    for (const UsbId &id : usbIds()) {
        ftdi_device_list *raw = nullptr;
        const int count = ftdi_usb_find_all(ctx, &raw, id.vendor, id.product);
        lists.emplace_back(raw);
        if (count < 0)
            return FT_OTHER_ERROR;
        for (ftdi_device_list *node = raw; node; node = node->next) {
            libusb_device_descriptor desc{};
            if (libusb_get_device_descriptor(node->dev, &desc) != 0)
                continue;
            // The chip tells itself by its release number, whatever ids its EEPROM gives it;
            // FT232R, FT-X and FT4232H adapters on the same bench are serial ports, not boards.
            const bool dual = desc.bcdDevice == kFt2232HRelease;
            if (!dual && desc.bcdDevice != kFt232HRelease)
                continue;
            const auto already = [&](const Channel &c) { return c.dev == node->dev; };
            if (std::any_of(out.begin(), out.end(), already))
                continue; // named twice in VEXORA_USB_IDS
            Channel channel{node->dev, {}};
            char description[kStringLength] = {};
            char serial[kStringLength] = {};
            // The manufacturer string is not asked for: a board without one still has a serial.
            const int named = ftdi_usb_get_strings2(ctx, node->dev, nullptr, 0, description, kStringLength,
                                                    serial, kStringLength);
            if (named == 0 && serial[0] != '\0') {
                channel.info.serial = serial;
                channel.info.description = description;
                if (dual) {
                    channel.info.serial += 'A';
                    channel.info.description += " A";
                }
            } else if (named == kFtdiUnableToOpen && probeOpen(node->dev) == LIBUSB_ERROR_ACCESS) {
                // Listed all the same, so that "OPEN" can say that the udev rule is missing.
                channel.info.serial = kNoAccessPrefix + std::to_string(libusb_get_bus_number(node->dev)) +
                                      "-" + std::to_string(libusb_get_device_address(node->dev));
            } else {
                qWarning().noquote() << "FTDI board on USB" << libusb_get_bus_number(node->dev) << "address"
                                     << libusb_get_device_address(node->dev)
                                     << "has no readable serial number:" << ftdi_get_error_string(ctx);
                continue;
            }
            channel.info.type = deviceTypeFromRelease(desc.bcdDevice);
            channel.info.id = (static_cast<ULONG>(desc.idVendor) << 16) | desc.idProduct;
            channel.info.locId = locationOf(node->dev);
            out.push_back(std::move(channel));
        }
    }
    return FT_OK;
}

// The listed board that `serial` names: its full serial, or the first 15 characters that the
// device list record holds of a longer one, if only one board starts with them.
const Channel *findChannel(const std::vector<Channel> &channels, const std::string &serial, bool *ambiguous)
{
    *ambiguous = false;
    const Channel *prefixMatch = nullptr;
    int prefixMatches = 0;
    for (const Channel &channel : channels) {
        if (channel.info.serial == serial)
            return &channel;
        if (serial.size() == kListedSerialLength &&
            channel.info.serial.compare(0, serial.size(), serial) == 0) {
            prefixMatch = &channel;
            ++prefixMatches;
        }
    }
    *ambiguous = prefixMatches > 1;
    return prefixMatches == 1 ? prefixMatch : nullptr;
}

class UsbDevice : public Device
{
  public:
    UsbDevice(Context ctx, DWORD location) : m_ctx(std::move(ctx)), m_location(location) {}
    ~UsbDevice() override { UsbDevice::close(); }

    FT_STATUS resetDevice() override { return statusFromFtdiCall(ftdi_usb_reset(m_ctx.get())); }

    FT_STATUS purge(ULONG mask) override
    {
        const bool rx = mask & FT_PURGE_RX;
        const bool tx = mask & FT_PURGE_TX;
        if (rx && tx)
            return statusFromFtdiCall(ftdi_tcioflush(m_ctx.get()));
        if (rx)
            return statusFromFtdiCall(ftdi_tciflush(m_ctx.get()));
        if (tx)
            return statusFromFtdiCall(ftdi_tcoflush(m_ctx.get()));
        return FT_OK;
    }

    FT_STATUS setBitMode(UCHAR mask, UCHAR mode) override
    {
        if (mode != BITMODE_SYNCFF)
            return statusFromFtdiCall(ftdi_set_bitmode(m_ctx.get(), mask, mode));
        // The chip enters synchronous FIFO mode reliably only from the reset state.
        const FT_STATUS reset = statusFromFtdiCall(ftdi_set_bitmode(m_ctx.get(), mask, BITMODE_RESET));
        if (reset != FT_OK)
            return reset;
        return statusFromFtdiCall(ftdi_set_bitmode(m_ctx.get(), mask, BITMODE_SYNCFF));
    }

    FT_STATUS setUsbParameters(ULONG inSize, ULONG outSize) override
    {
        const FT_STATUS in = statusFromFtdiCall(ftdi_read_data_set_chunksize(m_ctx.get(), inSize));
        const FT_STATUS out = statusFromFtdiCall(ftdi_write_data_set_chunksize(m_ctx.get(), outSize));
        return in != FT_OK ? in : out;
    }

    FT_STATUS setFlowControl(USHORT flow, UCHAR xon, UCHAR xoff) override
    {
        switch (flow) {
        case FT_FLOW_NONE:
            return statusFromFtdiCall(ftdi_setflowctrl(m_ctx.get(), SIO_DISABLE_FLOW_CTRL));
        case FT_FLOW_RTS_CTS:
            return statusFromFtdiCall(ftdi_setflowctrl(m_ctx.get(), SIO_RTS_CTS_HS));
        case FT_FLOW_DTR_DSR:
            return statusFromFtdiCall(ftdi_setflowctrl(m_ctx.get(), SIO_DTR_DSR_HS));
        case FT_FLOW_XON_XOFF:
            return statusFromFtdiCall(ftdi_setflowctrl_xonxoff(m_ctx.get(), xon, xoff));
        default:
            return FT_INVALID_PARAMETER;
        }
    }

    FT_STATUS setTimeouts(ULONG readMs, ULONG writeMs) override
    {
        const auto clamp = [](ULONG ms) { return static_cast<int>(std::min<ULONG>(ms, INT_MAX)); };
        m_ctx->usb_read_timeout = clamp(readMs);
        m_writeTimeoutMs = writeMs == 0 ? static_cast<int>(kDefaultWriteTimeout.count()) : clamp(writeMs);
        m_ctx->usb_write_timeout = m_writeTimeoutMs;
        return FT_OK;
    }

    FT_STATUS write(const void *data, DWORD size, DWORD *written) override
    {
        *written = 0;
        if (!m_open)
            return FT_INVALID_HANDLE;
        if (m_gone)
            return FT_DEVICE_NOT_FOUND;
        if (size == 0)
            return FT_OK;
        if (size > static_cast<DWORD>(INT_MAX))
            return FT_INVALID_PARAMETER;
        int transferred = 0;
        // libusb only reads the buffer of an OUT transfer.
        auto *bytes = static_cast<unsigned char *>(const_cast<void *>(data));
        const auto endpoint =
            static_cast<unsigned char>(m_ctx->in_ep); // libftdi1 names it from the chip's side
        const int result = libusb_bulk_transfer(m_ctx->usb_dev, endpoint, bytes, static_cast<int>(size),
                                                &transferred, static_cast<unsigned>(m_writeTimeoutMs));
        *written = static_cast<DWORD>(transferred);
        if (result == LIBUSB_ERROR_PIPE) {
            // A halted endpoint stays halted until it is cleared; this packet is lost either way.
            const int cleared = libusb_clear_halt(m_ctx->usb_dev, endpoint);
            qWarning().noquote() << "FTDI board: the endpoint stalled after" << transferred << "of" << size
                                 << "bytes; clearing the halt:" << libusb_error_name(cleared);
        }
        if (result == LIBUSB_ERROR_NO_DEVICE)
            m_gone = true;
        return statusFromLibusb(result);
    }

    FT_STATUS close() override
    {
        if (!m_open)
            return FT_OK;
        m_open = false;
        // Releasing the interface gives the serial port back to the kernel (auto-detach).
        return statusFromFtdiCall(ftdi_usb_close(m_ctx.get()));
    }

    DWORD location() const override { return m_location; }

  private:
    Context m_ctx;
    DWORD m_location;
    bool m_open = true;
    bool m_gone = false;
    int m_writeTimeoutMs = static_cast<int>(kDefaultWriteTimeout.count());
};

// Gives the kernel's serial driver back to an interface that libftdi1 claimed (and so detached)
// but closed without releasing, as it does when a request after the claim fails.
void reattachKernelDriver(libusb_device *dev, int interface)
{
    libusb_device_handle *handle = nullptr;
    if (libusb_open(dev, &handle) != 0)
        return;
    if (libusb_kernel_driver_active(handle, interface) == 0)
        libusb_attach_kernel_driver(handle, interface);
    libusb_close(handle);
}

// Whether the kernel's serial driver still holds the interface (it could not be detached), as
// opposed to another program having claimed it.
bool kernelDriverHolds(libusb_device *dev, int interface)
{
    libusb_device_handle *handle = nullptr;
    if (libusb_open(dev, &handle) != 0)
        return false;
    const bool held = libusb_kernel_driver_active(handle, interface) == 1;
    libusb_close(handle);
    return held;
}

// A failed ftdi_usb_open_dev: what it means, with the reason noted for the caller.
FT_STATUS refusedOpen(libusb_device *dev, int result)
{
    switch (result) {
    case kFtdiNoPermission:
        noteOpenRefusal(OpenRefusal::NoAccess);
        return FT_DEVICE_NOT_OPENED;
    case kFtdiUnableToOpen:
        switch (probeOpen(dev)) {
        case LIBUSB_ERROR_ACCESS:
            noteOpenRefusal(OpenRefusal::NoAccess);
            return FT_DEVICE_NOT_OPENED;
        case LIBUSB_ERROR_NO_DEVICE:
            return FT_DEVICE_NOT_FOUND;
        default:
            return FT_DEVICE_NOT_OPENED;
        }
    case kFtdiUnableToConfig:
    case kFtdiUnableToClaim:
        noteOpenRefusal(kernelDriverHolds(dev, kChannelA) ? OpenRefusal::KernelDriver : OpenRefusal::Busy);
        return FT_DEVICE_NOT_OPENED;
    case kFtdiResetFailed:
    case kFtdiBaudRateFailed:
        reattachKernelDriver(dev, kChannelA);
        return FT_IO_ERROR;
    default:
        return statusFromFtdiOpen(result);
    }
}

// Why an open board cannot stream, or OpenRefusal::None: a full-speed port, or an EEPROM that does
// not set channel A to 245 FIFO (blank, bad checksum, or another mode).
OpenRefusal streamingRefusal(ftdi_context *ctx, libusb_device *dev, const std::string &serial)
{
    const int speed = libusb_get_device_speed(dev);
    if (speed != LIBUSB_SPEED_UNKNOWN && speed < LIBUSB_SPEED_HIGH) {
        qWarning().noquote() << "FTDI board" << QString::fromStdString(serial)
                             << "is on a full-speed port; it needs a USB 2.0 high-speed port";
        return OpenRefusal::FullSpeed;
    }
    int size = 0;
    int type = -1;
    const bool read = ftdi_read_eeprom(ctx) == 0;
    const bool blank = read && ftdi_get_eeprom_value(ctx, CHIP_SIZE, &size) == 0 && size < 0;
    // A blank EEPROM is not decoded: its size is unknown and the checksum would be read outside it.
    const bool decoded = read && !blank && ftdi_eeprom_decode(ctx, 0) == 0 &&
                         ftdi_get_eeprom_value(ctx, CHANNEL_A_TYPE, &type) == 0;
    if (decoded && type == CHANNEL_IS_FIFO)
        return OpenRefusal::None;
    qWarning().noquote() << "FTDI board" << QString::fromStdString(serial) << "is not in 245 FIFO mode:"
                         << (!read     ? "its EEPROM cannot be read"
                             : blank   ? "its EEPROM is blank"
                             : decoded ? "channel A is set to another mode"
                                       : ftdi_get_error_string(ctx));
    return OpenRefusal::NotFifo;
}

class UsbBackend : public Backend
{
  public:
    FT_STATUS enumerate(std::vector<DeviceInfo> &out) override
    {
        out.clear();
        Context ctx(ftdi_new());
        if (!ctx)
            return FT_OK; // libusb cannot start here: no USB boards
        std::vector<List> lists;
        std::vector<Channel> channels;
        const FT_STATUS status = listChannels(ctx.get(), lists, channels);
        for (Channel &channel : channels)
            out.push_back(std::move(channel.info));
        return status;
    }

    FT_STATUS open(const std::string &serial, std::unique_ptr<Device> &out) override
    {
        Context ctx(ftdi_new());
        if (!ctx)
            return FT_DEVICE_NOT_FOUND;
        std::vector<List> lists;
        std::vector<Channel> channels;
        if (listChannels(ctx.get(), lists, channels) != FT_OK)
            return FT_DEVICE_NOT_FOUND;
        bool ambiguous = false;
        const Channel *channel = findChannel(channels, serial, &ambiguous);
        if (ambiguous) {
            qWarning().noquote() << "More than one FTDI board has a serial number starting with"
                                 << QString::fromStdString(serial);
            return FT_DEVICE_NOT_OPENED;
        }
        if (!channel)
            return FT_DEVICE_NOT_FOUND;
        libusb_device *dev = channel->dev;
        // Releasing the interface on close gives the serial port back to the kernel.
        ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
        ftdi_set_interface(ctx.get(), INTERFACE_A);
        const int result = ftdi_usb_open_dev(ctx.get(), dev);
        if (result != 0) {
            qWarning().noquote() << "FTDI board" << QString::fromStdString(serial)
                                 << "cannot be opened:" << ftdi_get_error_string(ctx.get()) << result;
            return refusedOpen(dev, result);
        }
        const OpenRefusal refusal = streamingRefusal(ctx.get(), dev, serial);
        if (refusal != OpenRefusal::None) {
            ftdi_usb_close(ctx.get());
            noteOpenRefusal(refusal);
            return FT_DEVICE_NOT_OPENED;
        }
        out = std::make_unique<UsbDevice>(std::move(ctx), locationOf(dev));
        return FT_OK;
    }
};

} // namespace

FT_STATUS statusFromLibusb(int libusbResult)
{
    switch (libusbResult) {
    case LIBUSB_SUCCESS:
        return FT_OK;
    case LIBUSB_ERROR_NO_DEVICE:
        return FT_DEVICE_NOT_FOUND;
    case LIBUSB_ERROR_TIMEOUT:
    case LIBUSB_ERROR_OVERFLOW:
    case LIBUSB_ERROR_PIPE:
    case LIBUSB_ERROR_IO:
        return FT_IO_ERROR;
    case LIBUSB_ERROR_ACCESS:
    case LIBUSB_ERROR_BUSY:
        return FT_DEVICE_NOT_OPENED;
    case LIBUSB_ERROR_INVALID_PARAM:
        return FT_INVALID_PARAMETER;
    case LIBUSB_ERROR_NO_MEM:
        return FT_INSUFFICIENT_RESOURCES;
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return FT_NOT_SUPPORTED;
    default:
        return FT_OTHER_ERROR;
    }
}

FT_STATUS statusFromFtdiOpen(int ftdiResult)
{
    switch (ftdiResult) {
    case 0:
        return FT_OK;
    case kFtdiUnableToConfig:
    case kFtdiUnableToOpen:
    case kFtdiUnableToClaim:
    case kFtdiNoPermission:
    case kFtdiDescriptorFailed:
    case kFtdiConfigDescriptorFailed:
    case kFtdiGetConfigurationFailed:
        return FT_DEVICE_NOT_OPENED;
    default:
        return ftdiResult < 0 ? FT_IO_ERROR : FT_OK;
    }
}

FT_STATUS statusFromFtdiCall(int ftdiResult)
{
    return ftdiResult < 0 ? FT_IO_ERROR : FT_OK;
}

ULONG deviceTypeFromRelease(int bcdDevice)
{
    switch (bcdDevice) {
    case 0x0200:
        return FT_DEVICE_AM;
    case 0x0400:
        return FT_DEVICE_BM;
    case 0x0500:
        return FT_DEVICE_2232C;
    case 0x0600:
        return FT_DEVICE_232R;
    case 0x0700:
        return FT_DEVICE_2232H;
    case 0x0800:
        return FT_DEVICE_4232H;
    case 0x0900:
        return FT_DEVICE_232H;
    case 0x1000:
        return FT_DEVICE_X_SERIES;
    default:
        return FT_DEVICE_UNKNOWN;
    }
}

std::shared_ptr<Backend> makeUsbBackend()
{
    return std::make_shared<UsbBackend>();
}

} // namespace d2xx
