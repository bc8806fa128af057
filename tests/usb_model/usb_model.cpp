// The libusb-1.0 calls of libftdi1 and our USB back end, answered by modelled chips. Written from
// the libusb API documentation: what each call returns for a present, gone, busy or locked device.
// Descriptors are answered without a request to the chip (the kernel caches them), so the request
// log holds only what goes through a device handle.

#include "usb_model.h"

#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace {

using usbmodel::ChannelMode;
using usbmodel::Chip;
using usbmodel::ChipConfig;

constexpr std::uint16_t kFtdiVendor = 0x0403;
constexpr int kEepromSize = 256;
constexpr int kStringArea = 0xA0; // where the EEPROM keeps its string descriptors
constexpr int kLangId = 0x0409;
constexpr std::uint8_t kSyncFifoMode = 0x40;
constexpr std::uint8_t kVendorOut = 0x40;
constexpr std::uint8_t kVendorIn = 0xC0;
constexpr std::uint8_t kReadEeprom = 0x90;
constexpr std::uint16_t kHighSpeedPacket = 512;
constexpr std::uint16_t kFullSpeedPacket = 64;

struct ChipKind
{
    std::uint16_t product;
    std::uint16_t release; // bcdDevice, which tells the chips apart
    int interfaces;
    bool highSpeed;
    const char *name;
};

ChipKind kindOf(Chip chip)
{
    switch (chip) {
    case Chip::FT232H:
        return {0x6014, 0x0900, 1, true, "Single RS232-HS"};
    case Chip::FT2232H:
        return {0x6010, 0x0700, 2, true, "Dual RS232-HS"};
    case Chip::FT232R:
        return {0x6001, 0x0600, 1, false, "FT232R USB UART"};
    case Chip::FT4232H:
        return {0x6011, 0x0800, 4, true, "Quad RS232-HS"};
    case Chip::FT230X:
        return {0x6015, 0x1000, 1, false, "FT230X Basic UART"};
    case Chip::Other:
        break;
    }
    return {0xC52B, 0x1200, 1, false, "Receiver"};
}

std::uint16_t vendorOf(const ChipConfig &c)
{
    return c.vendor ? c.vendor : (c.chip == Chip::Other ? 0x046D : kFtdiVendor);
}

std::uint16_t productOf(const ChipConfig &c)
{
    return c.product ? c.product : kindOf(c.chip).product;
}

const char *kManufacturer = "FTDI";

struct ChipState
{
    int id = 0;
    ChipConfig config;
    ChipKind kind{};
    bool present = true;
    int generation = 0;
    std::uint8_t address = 0;
    std::vector<bool> kernelDriver;
    std::vector<const libusb_device_handle *> claimedBy;
    std::vector<bool> halted;
    std::vector<int> bitMode;
    std::vector<std::vector<std::uint8_t>> received;
    std::size_t accepted = 0; // bytes taken on interface A since the plug
    bool stallSpent = false;
    std::vector<std::uint8_t> eeprom;
    std::vector<std::string> log;
    int eepromReads = 0; // reads in the current run of EEPROM reads

    void note(const std::string &line)
    {
        if (eepromReads > 0) {
            log.back() = "eeprom-read x" + std::to_string(eepromReads);
            eepromReads = 0;
        }
        log.push_back(line);
    }
    void noteEepromRead()
    {
        if (eepromReads == 0)
            log.push_back("eeprom-read x1");
        ++eepromReads;
        log.back() = "eeprom-read x" + std::to_string(eepromReads);
    }
};

struct Bus
{
    std::mutex mutex;
    std::map<int, std::shared_ptr<ChipState>> chips; // by id, in plug order
    int nextId = 1;
    std::uint8_t nextAddress = 2;
    std::set<const void *> contexts, handles, devices;
    int calls = 0;
};

Bus &bus()
{
    static Bus b;
    return b;
}

std::string errorText(int code)
{
    return std::string(libusb_error_name(code)).substr(std::strlen("LIBUSB_ERROR_"));
}

std::string hex4(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
    return text;
}

std::string hex2(unsigned value)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02x", value & 0xFF);
    return text;
}

std::string requestName(std::uint8_t request)
{
    switch (request) {
    case 0x00:
        return "reset";
    case 0x01:
        return "modem";
    case 0x02:
        return "flow";
    case 0x03:
        return "baud";
    case 0x04:
        return "data";
    case 0x05:
        return "modem-status";
    case 0x09:
        return "latency";
    case 0x0A:
        return "get-latency";
    case 0x0B:
        return "bitmode";
    case 0x0C:
        return "read-pins";
    default:
        return hex2(request);
    }
}

void putString(std::vector<std::uint8_t> &e, int pointer, int &at, const std::string &text)
{
    const int length = 2 + 2 * static_cast<int>(text.size());
    e[pointer] = static_cast<std::uint8_t>(at | 0x80);
    e[pointer + 1] = static_cast<std::uint8_t>(length);
    e[at] = static_cast<std::uint8_t>(length);
    e[at + 1] = LIBUSB_DT_STRING;
    for (std::size_t i = 0; i < text.size(); ++i)
        e[at + 2 + 2 * i] = static_cast<std::uint8_t>(text[i]);
    at += length;
}

// Which interface a vendor request addresses: wIndex 1 is A, 2 is B (0 counts as A).
int requestInterface(std::uint16_t index)
{
    return std::max(0, (index & 0xFF) - 1);
}

std::uint8_t outEndpoint(int interface)
{
    return static_cast<std::uint8_t>(0x02 + 2 * interface);
}

std::uint8_t inEndpoint(int interface)
{
    return static_cast<std::uint8_t>(0x81 + 2 * interface);
}

// The interface an endpoint address belongs to: the inverse of outEndpoint and inEndpoint.
int endpointInterface(unsigned char endpoint)
{
    return (endpoint & 0x0F) / 2 - ((endpoint & LIBUSB_ENDPOINT_IN) ? 0 : 1);
}

} // namespace

// The opaque libusb types, as the model keeps them.
struct libusb_context
{
    int unused = 0;
};

struct libusb_device
{
    std::shared_ptr<ChipState> chip;
    int generation = 0;
    int refs = 1;
};

struct libusb_device_handle
{
    libusb_device *device = nullptr;
    bool autoDetach = false;
};

namespace {

bool present(const libusb_device *dev)
{
    return dev->chip->present && dev->chip->generation == dev->generation;
}

void unrefLocked(libusb_device *dev)
{
    if (--dev->refs == 0) {
        bus().devices.erase(dev);
        delete dev;
    }
}

// Locks the bus and counts the call; the caller's handle must be one of ours.
struct Call
{
    std::lock_guard<std::mutex> lock{bus().mutex};
    Call() { ++bus().calls; }
};

// Logs a refused request with the error's name and returns the error.
int refuse(ChipState &c, const std::string &line, int code)
{
    c.note(line + " " + errorText(code));
    return code;
}

// A request on an interface of a chip that is gone, or that has no such interface.
int refuseInterface(ChipState &c, const libusb_device_handle *h, int interface, const std::string &line)
{
    if (!present(h->device))
        return refuse(c, line, LIBUSB_ERROR_NO_DEVICE);
    if (interface < 0 || interface >= c.kind.interfaces)
        return refuse(c, line, LIBUSB_ERROR_NOT_FOUND);
    return LIBUSB_SUCCESS;
}

// A high-speed chip on a high-speed port runs at high speed; anything else at full speed.
bool highSpeed(const ChipState &c)
{
    return c.kind.highSpeed && c.config.speed == usbmodel::Speed::High;
}

bool knownHandle(const libusb_device_handle *h)
{
    return h && bus().handles.count(h);
}

ChipState &chipOf(const libusb_device_handle *h)
{
    return *h->device->chip;
}

void resetChip(ChipState &c)
{
    const int n = c.kind.interfaces;
    c.kernelDriver.assign(n, true);
    if (c.config.faults.busy)
        c.kernelDriver[0] = false; // the other program took interface 0 from the kernel
    c.claimedBy.assign(n, nullptr);
    c.halted.assign(n, false);
    c.bitMode.assign(n, 0);
    c.received.assign(n, {});
    c.accepted = 0;
    c.stallSpent = false;
}

} // namespace

namespace usbmodel {

std::vector<std::uint8_t> eepromImage(const ChipConfig &config)
{
    std::vector<std::uint8_t> e(kEepromSize, 0);
    if (config.channelA == ChannelMode::Blank) {
        std::fill(e.begin(), e.end(), 0xFF);
        return e;
    }
    const ChipKind kind = kindOf(config.chip);
    e[0x00] = config.channelA == ChannelMode::Fifo ? 0x01 : 0x00; // channel A type: 1 = 245 FIFO
    e[0x02] = vendorOf(config) & 0xFF;
    e[0x03] = vendorOf(config) >> 8;
    e[0x04] = productOf(config) & 0xFF;
    e[0x05] = productOf(config) >> 8;
    e[0x06] = kind.release & 0xFF;
    e[0x07] = kind.release >> 8;
    e[0x08] = 0x80; // bus powered
    e[0x09] = 50;   // 100 mA
    int at = kStringArea;
    if (!config.faults.noManufacturer)
        putString(e, 0x0E, at, kManufacturer);
    putString(e, 0x10, at, kind.name);
    putString(e, 0x12, at, config.serial);
    e[0x18] = 0x56; // a 93C56
    // The checksum over every word but the last: start at 0xAAAA, xor each word, rotate left by one.
    std::uint16_t sum = 0xAAAA;
    for (int i = 0; i < kEepromSize / 2 - 1; ++i) {
        sum ^= static_cast<std::uint16_t>(e[2 * i] | (e[2 * i + 1] << 8));
        sum = static_cast<std::uint16_t>((sum << 1) | (sum >> 15));
    }
    e[kEepromSize - 2] = sum & 0xFF;
    e[kEepromSize - 1] = sum >> 8;
    return e;
}

void reset()
{
    std::lock_guard<std::mutex> lock(bus().mutex);
    for (auto &[id, chip] : bus().chips)
        chip->present = false;
    bus().chips.clear();
    bus().calls = 0;
}

int plug(const ChipConfig &config)
{
    std::lock_guard<std::mutex> lock(bus().mutex);
    auto chip = std::make_shared<ChipState>();
    chip->id = bus().nextId++;
    chip->config = config;
    chip->kind = kindOf(config.chip);
    chip->address = bus().nextAddress++;
    chip->eeprom = eepromImage(config);
    resetChip(*chip);
    bus().chips.emplace(chip->id, chip);
    return chip->id;
}

void unplug(int id)
{
    std::lock_guard<std::mutex> lock(bus().mutex);
    ChipState &c = *bus().chips.at(id);
    c.present = false;
}

void replug(int id)
{
    std::lock_guard<std::mutex> lock(bus().mutex);
    ChipState &c = *bus().chips.at(id);
    c.present = true;
    ++c.generation;
    c.address = bus().nextAddress++;
    c.config.faults.unplugAfter = kNever;
    resetChip(c);
}

std::vector<std::string> requests(int id)
{
    std::lock_guard<std::mutex> lock(bus().mutex);
    return bus().chips.at(id)->log;
}

void clearRequests(int id)
{
    std::lock_guard<std::mutex> lock(bus().mutex);
    ChipState &c = *bus().chips.at(id);
    c.log.clear();
    c.eepromReads = 0;
}

std::vector<std::uint8_t> received(int id, int interface)
{
    std::lock_guard<std::mutex> lock(bus().mutex);
    return bus().chips.at(id)->received.at(interface);
}

bool kernelDriverBound(int id, int interface)
{
    std::lock_guard<std::mutex> lock(bus().mutex);
    return bus().chips.at(id)->kernelDriver.at(interface);
}

int bitMode(int id)
{
    std::lock_guard<std::mutex> lock(bus().mutex);
    return bus().chips.at(id)->bitMode.at(0);
}

int liveContexts()
{
    std::lock_guard<std::mutex> lock(bus().mutex);
    return static_cast<int>(bus().contexts.size());
}

int liveHandles()
{
    std::lock_guard<std::mutex> lock(bus().mutex);
    return static_cast<int>(bus().handles.size());
}

int liveDevices()
{
    std::lock_guard<std::mutex> lock(bus().mutex);
    return static_cast<int>(bus().devices.size());
}

int callCount()
{
    std::lock_guard<std::mutex> lock(bus().mutex);
    return bus().calls;
}

} // namespace usbmodel

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context **ctx)
{
    Call call;
    if (ctx) {
        *ctx = new libusb_context;
        bus().contexts.insert(*ctx);
    }
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_exit(libusb_context *ctx)
{
    Call call;
    if (ctx && bus().contexts.erase(ctx))
        delete ctx;
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context *, libusb_device ***list)
{
    Call call;
    std::vector<libusb_device *> found;
    for (auto &[id, chip] : bus().chips) {
        if (!chip->present)
            continue;
        auto *dev = new libusb_device{chip, chip->generation, 1};
        bus().devices.insert(dev);
        found.push_back(dev);
    }
    auto **array = static_cast<libusb_device **>(std::calloc(found.size() + 1, sizeof(libusb_device *)));
    std::copy(found.begin(), found.end(), array);
    *list = array;
    return static_cast<ssize_t>(found.size());
}

void LIBUSB_CALL libusb_free_device_list(libusb_device **list, int unref_devices)
{
    Call call;
    if (!list)
        return;
    if (unref_devices) {
        for (libusb_device **d = list; *d; ++d)
            unrefLocked(*d);
    }
    std::free(list);
}

libusb_device *LIBUSB_CALL libusb_ref_device(libusb_device *dev)
{
    Call call;
    ++dev->refs;
    return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device *dev)
{
    Call call;
    if (dev)
        unrefLocked(dev);
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device *dev, libusb_device_descriptor *desc)
{
    Call call;
    const ChipState &c = *dev->chip;
    *desc = {};
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bMaxPacketSize0 = 64;
    desc->idVendor = vendorOf(c.config);
    desc->idProduct = productOf(c.config);
    desc->bcdDevice = c.kind.release;
    desc->iManufacturer = c.config.faults.noManufacturer ? 0 : 1;
    desc->iProduct = 2;
    desc->iSerialNumber = c.config.serial.empty() ? 0 : 3;
    desc->bNumConfigurations = 1;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_get_config_descriptor(libusb_device *dev, uint8_t config_index,
                                             libusb_config_descriptor **config)
{
    Call call;
    if (config_index != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    const ChipState &c = *dev->chip;
    const int n = c.kind.interfaces;
    const std::uint16_t packet = highSpeed(c) ? kHighSpeedPacket : kFullSpeedPacket;
    auto *cfg = new libusb_config_descriptor{};
    cfg->bLength = LIBUSB_DT_CONFIG_SIZE;
    cfg->bDescriptorType = LIBUSB_DT_CONFIG;
    cfg->bNumInterfaces = static_cast<std::uint8_t>(n);
    cfg->bConfigurationValue = 1;
    cfg->bmAttributes = 0x80;
    cfg->MaxPower = 50;
    auto *interfaces = new libusb_interface[n]{};
    for (int i = 0; i < n; ++i) {
        auto *alt = new libusb_interface_descriptor{};
        alt->bLength = LIBUSB_DT_INTERFACE_SIZE;
        alt->bDescriptorType = LIBUSB_DT_INTERFACE;
        alt->bInterfaceNumber = static_cast<std::uint8_t>(i);
        alt->bNumEndpoints = 2;
        alt->bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
        alt->iInterface = 2;
        auto *eps = new libusb_endpoint_descriptor[2]{};
        const std::uint8_t addresses[2] = {inEndpoint(i), outEndpoint(i)};
        for (int e = 0; e < 2; ++e) {
            eps[e].bLength = LIBUSB_DT_ENDPOINT_SIZE;
            eps[e].bDescriptorType = LIBUSB_DT_ENDPOINT;
            eps[e].bEndpointAddress = addresses[e];
            eps[e].bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
            eps[e].wMaxPacketSize = packet;
        }
        alt->endpoint = eps;
        interfaces[i].altsetting = alt;
        interfaces[i].num_altsetting = 1;
    }
    cfg->interface = interfaces;
    *config = cfg;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_free_config_descriptor(libusb_config_descriptor *config)
{
    Call call;
    if (!config)
        return;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        delete[] config->interface[i].altsetting->endpoint;
        delete config->interface[i].altsetting;
    }
    delete[] config->interface;
    delete config;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device *)
{
    Call call;
    return 1;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device *dev)
{
    Call call;
    return dev->chip->address;
}

int LIBUSB_CALL libusb_get_device_speed(libusb_device *dev)
{
    Call call;
    return highSpeed(*dev->chip) ? LIBUSB_SPEED_HIGH : LIBUSB_SPEED_FULL;
}

int LIBUSB_CALL libusb_open(libusb_device *dev, libusb_device_handle **dev_handle)
{
    Call call;
    ChipState &c = *dev->chip;
    if (!present(dev))
        return refuse(c, "open", LIBUSB_ERROR_NO_DEVICE);
    if (c.config.faults.noAccess)
        return refuse(c, "open", LIBUSB_ERROR_ACCESS);
    c.note("open");
    ++dev->refs;
    auto *h = new libusb_device_handle{dev, false};
    bus().handles.insert(h);
    *dev_handle = h;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_close(libusb_device_handle *dev_handle)
{
    Call call;
    if (!knownHandle(dev_handle))
        return;
    ChipState &c = chipOf(dev_handle);
    c.note("close");
    // Closing the device node drops its claims; nothing binds the kernel driver again.
    for (auto &owner : c.claimedBy) {
        if (owner == dev_handle)
            owner = nullptr;
    }
    bus().handles.erase(dev_handle);
    unrefLocked(dev_handle->device);
    delete dev_handle;
}

libusb_device *LIBUSB_CALL libusb_get_device(libusb_device_handle *dev_handle)
{
    Call call;
    return dev_handle->device;
}

int LIBUSB_CALL libusb_get_configuration(libusb_device_handle *dev, int *config)
{
    Call call;
    ChipState &c = chipOf(dev);
    if (!present(dev->device))
        return refuse(c, "get-config", LIBUSB_ERROR_NO_DEVICE);
    c.note("get-config");
    *config = 1;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_set_configuration(libusb_device_handle *dev_handle, int configuration)
{
    Call call;
    ChipState &c = chipOf(dev_handle);
    if (!present(dev_handle->device))
        return refuse(c, "set-config", LIBUSB_ERROR_NO_DEVICE);
    const std::string line = "set-config " + std::to_string(configuration);
    const bool bound = std::find(c.kernelDriver.begin(), c.kernelDriver.end(), true) != c.kernelDriver.end();
    if (configuration != 1 || bound)
        return refuse(c, line, LIBUSB_ERROR_BUSY);
    c.note(line);
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle *dev_handle, int enable)
{
    Call call;
    chipOf(dev_handle).note("auto-detach " + std::to_string(enable ? 1 : 0));
    dev_handle->autoDetach = enable != 0;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle *dev_handle, int interface_number)
{
    Call call;
    ChipState &c = chipOf(dev_handle);
    const std::string line = "driver? " + std::to_string(interface_number);
    if (const int error = refuseInterface(c, dev_handle, interface_number, line))
        return error;
    c.note(line);
    return c.kernelDriver[interface_number] ? 1 : 0;
}

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle *dev_handle, int interface_number)
{
    Call call;
    ChipState &c = chipOf(dev_handle);
    const std::string line = "detach " + std::to_string(interface_number);
    if (const int error = refuseInterface(c, dev_handle, interface_number, line))
        return error;
    if (!c.kernelDriver[interface_number])
        return refuse(c, line, LIBUSB_ERROR_NOT_FOUND);
    if (c.config.faults.undetachableDriver)
        return refuse(c, line, LIBUSB_ERROR_OTHER);
    c.note(line);
    c.kernelDriver[interface_number] = false;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_attach_kernel_driver(libusb_device_handle *dev_handle, int interface_number)
{
    Call call;
    ChipState &c = chipOf(dev_handle);
    const std::string line = "attach " + std::to_string(interface_number);
    if (const int error = refuseInterface(c, dev_handle, interface_number, line))
        return error;
    if (c.kernelDriver[interface_number] || c.claimedBy[interface_number])
        return refuse(c, line, LIBUSB_ERROR_BUSY);
    c.note(line);
    c.kernelDriver[interface_number] = true;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle *dev_handle, int interface_number)
{
    Call call;
    ChipState &c = chipOf(dev_handle);
    const std::string line = "claim " + std::to_string(interface_number);
    if (const int error = refuseInterface(c, dev_handle, interface_number, line))
        return error;
    const bool heldElsewhere =
        (c.claimedBy[interface_number] && c.claimedBy[interface_number] != dev_handle) ||
        (interface_number == 0 && c.config.faults.busy);
    if (heldElsewhere)
        return refuse(c, line, LIBUSB_ERROR_BUSY);
    if (c.kernelDriver[interface_number]) {
        // With auto-detach, libusb detaches and claims in one step; a driver that stays bound
        // leaves the interface busy.
        if (!dev_handle->autoDetach || c.config.faults.undetachableDriver)
            return refuse(c, line, LIBUSB_ERROR_BUSY);
        c.kernelDriver[interface_number] = false;
    }
    c.note(line);
    c.claimedBy[interface_number] = dev_handle;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle *dev_handle, int interface_number)
{
    Call call;
    ChipState &c = chipOf(dev_handle);
    const std::string line = "release " + std::to_string(interface_number);
    if (const int error = refuseInterface(c, dev_handle, interface_number, line))
        return error;
    if (c.claimedBy[interface_number] != dev_handle)
        return refuse(c, line, LIBUSB_ERROR_NOT_FOUND);
    c.note(line);
    c.claimedBy[interface_number] = nullptr;
    // With auto-detach, libusb binds the kernel driver again after the release.
    if (dev_handle->autoDetach)
        c.kernelDriver[interface_number] = true;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle *dev_handle, uint8_t desc_index,
                                                   unsigned char *data, int length)
{
    Call call;
    ChipState &c = chipOf(dev_handle);
    const std::string line = "string " + std::to_string(desc_index);
    if (desc_index == 0)
        return refuse(c, line, LIBUSB_ERROR_INVALID_PARAM);
    if (!present(dev_handle->device))
        return refuse(c, line, LIBUSB_ERROR_NO_DEVICE);
    std::string text;
    if (desc_index == 1 && !c.config.faults.noManufacturer)
        text = kManufacturer;
    else if (desc_index == 2)
        text = c.kind.name;
    else if (desc_index == 3 && !c.config.serial.empty())
        text = c.config.serial;
    else
        return refuse(c, line, LIBUSB_ERROR_PIPE);
    c.note(line);
    if (length <= 0)
        return 0;
    const int n = std::min(static_cast<int>(text.size()), length - 1);
    std::memcpy(data, text.data(), n);
    data[n] = 0;
    return n;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle *dev_handle, uint8_t request_type,
                                        uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                        unsigned char *data, uint16_t wLength, unsigned int)
{
    Call call;
    ChipState &c = chipOf(dev_handle);
    const bool eepromRead = request_type == kVendorIn && bRequest == kReadEeprom;
    const std::string line =
        (request_type == kVendorOut || request_type == kVendorIn)
            ? "ctrl " + requestName(bRequest) + " " + hex4(wValue) + " " + hex4(wIndex)
            : "ctrl " + hex2(request_type) + " " + hex2(bRequest) + " " + hex4(wValue) + " " + hex4(wIndex);
    if (!present(dev_handle->device))
        return refuse(c, line, LIBUSB_ERROR_NO_DEVICE);
    if (bRequest == c.config.faults.failRequest || (request_type != kVendorOut && request_type != kVendorIn))
        return refuse(c, line, LIBUSB_ERROR_PIPE);
    if (eepromRead) {
        c.noteEepromRead();
        const int word = wIndex & (kEepromSize / 2 - 1);
        const int n = std::min<int>(wLength, 2);
        for (int i = 0; i < n; ++i)
            data[i] = c.eeprom[2 * word + i];
        return n;
    }
    c.note(line);
    const int interface = requestInterface(wIndex);
    if (request_type == kVendorOut && bRequest == 0x0B && interface < c.kind.interfaces)
        c.bitMode[interface] = wValue >> 8;
    if (request_type == kVendorIn)
        std::memset(data, 0, wLength);
    return wLength;
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle *dev_handle, unsigned char endpoint,
                                     unsigned char *data, int length, int *actual_length, unsigned int)
{
    Call call;
    ChipState &c = chipOf(dev_handle);
    int ignored = 0;
    int &actual = actual_length ? *actual_length : ignored;
    actual = 0;
    const std::string line = "bulk " + hex2(endpoint) + " " + std::to_string(length);
    const auto fail = [&](int code) {
        c.note(line + " " + errorText(code) + " " + std::to_string(actual));
        return code;
    };
    if (!present(dev_handle->device))
        return fail(LIBUSB_ERROR_NO_DEVICE);
    const int interface = endpointInterface(endpoint);
    if (interface < 0 || interface >= c.kind.interfaces || c.claimedBy[interface] != dev_handle)
        return fail(LIBUSB_ERROR_NOT_FOUND);
    if (endpoint & LIBUSB_ENDPOINT_IN)
        return fail(LIBUSB_ERROR_TIMEOUT); // the board sends nothing back
    if (c.halted[interface])
        return fail(LIBUSB_ERROR_PIPE);

    // In synchronous FIFO mode only channel A of an FT232H or FT2232H whose EEPROM selects 245 FIFO
    // moves data; elsewhere nothing empties the chip's buffer.
    const bool streams = c.bitMode[interface] != kSyncFifoMode ||
                         (interface == 0 && c.config.channelA == ChannelMode::Fifo &&
                          (c.config.chip == Chip::FT232H || c.config.chip == Chip::FT2232H));
    const usbmodel::Faults &f = c.config.faults;
    const std::size_t accepted = interface == 0 ? c.accepted : 0;
    const auto room = [accepted](std::size_t limit) { return limit > accepted ? limit - accepted : 0; };
    const std::size_t stallLimit = c.stallSpent ? usbmodel::kNever : f.stallAfter;
    std::size_t take = static_cast<std::size_t>(length);
    if (!streams)
        take = 0;
    else if (interface == 0)
        take = std::min({take, room(f.timeoutAfter), room(f.unplugAfter), room(stallLimit)});
    c.received[interface].insert(c.received[interface].end(), data, data + take);
    if (interface == 0)
        c.accepted += take;
    actual = static_cast<int>(take);
    if (take == static_cast<std::size_t>(length)) {
        c.note(line);
        return LIBUSB_SUCCESS;
    }
    if (streams && interface == 0 && c.accepted >= f.unplugAfter) {
        c.present = false;
        return fail(LIBUSB_ERROR_NO_DEVICE);
    }
    if (streams && interface == 0 && c.accepted >= stallLimit) {
        c.halted[interface] = true;
        c.stallSpent = true;
        return fail(LIBUSB_ERROR_PIPE);
    }
    return fail(LIBUSB_ERROR_TIMEOUT);
}

int LIBUSB_CALL libusb_clear_halt(libusb_device_handle *dev_handle, unsigned char endpoint)
{
    Call call;
    ChipState &c = chipOf(dev_handle);
    const std::string line = "clear-halt " + hex2(endpoint);
    if (!present(dev_handle->device))
        return refuse(c, line, LIBUSB_ERROR_NO_DEVICE);
    c.note(line);
    const int interface = endpointInterface(endpoint);
    if (interface >= 0 && interface < c.kind.interfaces)
        c.halted[interface] = false;
    return LIBUSB_SUCCESS;
}

// libftdi1's asynchronous reads and writes, which our paths never use: present so that libftdi1
// links, refused so that a path that starts using them shows up in the request log.
libusb_transfer *LIBUSB_CALL libusb_alloc_transfer(int iso_packets)
{
    Call call;
    const std::size_t size = sizeof(libusb_transfer) +
                             sizeof(libusb_iso_packet_descriptor) * static_cast<std::size_t>(iso_packets);
    return static_cast<libusb_transfer *>(std::calloc(1, size));
}

void LIBUSB_CALL libusb_free_transfer(libusb_transfer *transfer)
{
    Call call;
    std::free(transfer);
}

int LIBUSB_CALL libusb_submit_transfer(libusb_transfer *transfer)
{
    Call call;
    if (knownHandle(transfer->dev_handle))
        chipOf(transfer->dev_handle).note("submit NOT_SUPPORTED");
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_cancel_transfer(libusb_transfer *)
{
    Call call;
    return LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_handle_events_timeout(libusb_context *, struct timeval *)
{
    Call call;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context *, struct timeval *, int *)
{
    Call call;
    return LIBUSB_SUCCESS;
}

const char *LIBUSB_CALL libusb_error_name(int errcode)
{
    switch (errcode) {
    case LIBUSB_SUCCESS:
        return "LIBUSB_SUCCESS";
    case LIBUSB_ERROR_IO:
        return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS:
        return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE:
        return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND:
        return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY:
        return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT:
        return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW:
        return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE:
        return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED:
        return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM:
        return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return "LIBUSB_ERROR_NOT_SUPPORTED";
    default:
        return "LIBUSB_ERROR_OTHER";
    }
}

} // extern "C"
