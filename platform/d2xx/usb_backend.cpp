// USB boards through libftdi1. Every enumeration and every open board has an ftdi context (and so
// a libusb context) of its own, so boards on different threads never share state. A packet goes
// down as one bulk transfer: unlike ftdi_write_data, that keeps the count already sent when the
// time-out hits and tells a time-out from an unplugged board.

#include "backend.h"
#include "usb_status.h"

#include <QDebug>

#include <libftdi1/ftdi.h>
#include <libusb.h>

#include <climits>

namespace d2xx {

namespace {

constexpr int kFtdiVendorId = 0x0403;
constexpr int kStringLength = 128;

// libftdi1 return codes of ftdi_usb_open_dev.
constexpr int kFtdiUnableToConfig = -3;
constexpr int kFtdiUnableToOpen = -4;
constexpr int kFtdiUnableToClaim = -5;
constexpr int kFtdiDetachFailed = -11;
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

// One attached chip as it is listed: one entry per channel.
struct Channel
{
    libusb_device *dev;
    int index; // 0 = channel A
    DeviceInfo info;
};

// All channels of all FTDI chips that libusb sees. No USB access (a container, CI) lists nothing.
FT_STATUS listChannels(ftdi_context *ctx, List &list, std::vector<Channel> &out)
{
    ftdi_device_list *raw = nullptr;
    const int count = ftdi_usb_find_all(ctx, &raw, 0, 0); // 0, 0: the standard FTDI product ids
    list.reset(raw);
    if (count < 0)
        return FT_OTHER_ERROR;
    for (ftdi_device_list *node = raw; node; node = node->next) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(node->dev, &desc) != 0)
            continue;
        char manufacturer[kStringLength] = {};
        char description[kStringLength] = {};
        char serial[kStringLength] = {};
        // Fails without access rights (no udev rule): the board is still listed, with an empty
        // serial number, and opening it reports that it cannot be opened.
        const bool named = ftdi_usb_get_strings2(ctx, node->dev, manufacturer, kStringLength, description,
                                                 kStringLength, serial, kStringLength) == 0;
        const int channels = named ? usbChannelCount(desc.idProduct) : 1;
        for (int c = 0; c < channels; ++c) {
            Channel channel{node->dev, c, {}};
            channel.info.serial = serial;
            channel.info.description = description;
            if (channels > 1) {
                channel.info.serial += static_cast<char>('A' + c);
                channel.info.description += std::string(" ") + static_cast<char>('A' + c);
            }
            channel.info.type = deviceTypeFromRelease(desc.bcdDevice);
            channel.info.id = (static_cast<ULONG>(desc.idVendor) << 16) | desc.idProduct;
            channel.info.locId = (static_cast<DWORD>(libusb_get_bus_number(node->dev)) << 8) |
                                 libusb_get_device_address(node->dev);
            out.push_back(std::move(channel));
        }
    }
    return FT_OK;
}

class UsbDevice : public Device
{
  public:
    explicit UsbDevice(Context ctx) : m_ctx(std::move(ctx)) {}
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
        const FT_STATUS sync = statusFromFtdiCall(ftdi_set_bitmode(m_ctx.get(), mask, BITMODE_SYNCFF));
        return reset != FT_OK ? reset : sync;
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
        if (size == 0)
            return FT_OK;
        if (size > static_cast<DWORD>(INT_MAX))
            return FT_INVALID_PARAMETER;
        int transferred = 0;
        // libusb only reads the buffer of an OUT transfer.
        auto *bytes = static_cast<unsigned char *>(const_cast<void *>(data));
        const int result =
            libusb_bulk_transfer(m_ctx->usb_dev, static_cast<unsigned char>(m_ctx->in_ep), bytes,
                                 static_cast<int>(size), &transferred, m_writeTimeoutMs);
        *written = static_cast<DWORD>(transferred);
        return statusFromLibusb(result);
    }

    FT_STATUS close() override
    {
        if (!m_open)
            return FT_OK;
        m_open = false;
        return statusFromFtdiCall(ftdi_usb_close(m_ctx.get()));
    }

  private:
    Context m_ctx;
    bool m_open = true;
    int m_writeTimeoutMs = static_cast<int>(kDefaultWriteTimeout.count());
};

class UsbBackend : public Backend
{
  public:
    FT_STATUS enumerate(std::vector<DeviceInfo> &out) override
    {
        out.clear();
        Context ctx(ftdi_new());
        if (!ctx)
            return FT_OK; // libusb cannot start here: no USB boards
        List list;
        std::vector<Channel> channels;
        const FT_STATUS status = listChannels(ctx.get(), list, channels);
        for (Channel &channel : channels)
            out.push_back(std::move(channel.info));
        return status;
    }

    FT_STATUS open(const std::string &serial, std::unique_ptr<Device> &out) override
    {
        Context ctx(ftdi_new());
        if (!ctx)
            return FT_DEVICE_NOT_FOUND;
        List list;
        std::vector<Channel> channels;
        if (listChannels(ctx.get(), list, channels) != FT_OK)
            return FT_DEVICE_NOT_FOUND;
        for (const Channel &channel : channels) {
            if (channel.info.serial != serial)
                continue;
            // Give the serial port back to the kernel when we close.
            ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
            ftdi_set_interface(ctx.get(), static_cast<ftdi_interface>(INTERFACE_A + channel.index));
            const int result = ftdi_usb_open_dev(ctx.get(), channel.dev);
            if (result != 0) {
                qWarning().noquote() << "FTDI board" << QString::fromStdString(serial)
                                     << "cannot be opened:" << ftdi_get_error_string(ctx.get());
                return statusFromFtdiOpen(result);
            }
            out = std::make_unique<UsbDevice>(std::move(ctx));
            return FT_OK;
        }
        return FT_DEVICE_NOT_FOUND;
    }
};

} // namespace

FT_STATUS statusFromLibusb(int libusbResult)
{
    switch (libusbResult) {
    case LIBUSB_SUCCESS:
        return FT_OK;
    case LIBUSB_ERROR_TIMEOUT:
    case LIBUSB_ERROR_OVERFLOW:
        return FT_IO_ERROR;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_PIPE:
    case LIBUSB_ERROR_IO:
        return FT_DEVICE_NOT_FOUND;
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
    case kFtdiDetachFailed:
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

int usbChannelCount(int productId)
{
    switch (productId) {
    case 0x6010: // FT2232C/D/H
        return 2;
    case 0x6011: // FT4232H
        return 4;
    default:
        return 1;
    }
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
