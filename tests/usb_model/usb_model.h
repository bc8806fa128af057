#pragma once
// A model of FTDI chips on a USB bus, seen through the libusb-1.0 calls that libftdi1 and our USB
// back end make. The model defines those calls itself (usb_model.cpp), so a test executable that
// links it instead of libusb-1.0 runs the real libftdi1 against these chips. Tests plug chips in,
// set faults, and read back what each chip saw.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace usbmodel {

enum class Chip
{
    FT232H,
    FT2232H, // two interfaces, A and B
    FT232R,
    FT4232H,
    FT230X,
    Other // not an FTDI chip
};

// What the EEPROM sets channel A to.
enum class ChannelMode
{
    Fifo, // 245 FIFO, the mode synchronous FIFO needs
    Uart,
    Blank // erased EEPROM, all 0xFF
};

enum class Speed
{
    Full,
    High
};

constexpr std::size_t kNever = SIZE_MAX;

struct Faults
{
    std::size_t timeoutAfter = kNever; // the chip takes this many bytes, then stops taking any
    std::size_t unplugAfter = kNever;  // the chip goes away after this many bytes
    std::size_t stallAfter = kNever;   // the OUT endpoint halts after this many bytes, once
    bool noAccess = false;             // opening the device node is not permitted
    bool busy = false;                 // another program has claimed interface 0
    bool noManufacturer = false;       // the device descriptor names no manufacturer string
    bool undetachableDriver = false;   // the kernel's serial driver cannot be detached
    int failRequest = -1;              // this vendor request (SIO) is answered with a stall
};

struct ChipConfig
{
    Chip chip = Chip::FT232H;
    std::string serial = "FT1";
    ChannelMode channelA = ChannelMode::Fifo;
    Speed speed = Speed::High;
    Faults faults;
    std::uint16_t vendor = 0;  // 0: the chip's standard id
    std::uint16_t product = 0; // 0: the chip's standard id
};

// Every call below is thread-safe.

// Removes every chip; every libusb context, device or handle still alive becomes invalid.
void reset();
// Plugs a chip in; returns its id. The kernel's serial driver is bound to each interface.
int plug(const ChipConfig &config);
// The chip goes away (handles report LIBUSB_ERROR_NO_DEVICE) or comes back at a new address.
void unplug(int id);
void replug(int id);

// What the chip saw, one line per request in order ("open", "claim 0", "ctrl reset 0000 0001",
// "bulk 02 4", "bulk 02 100 TIMEOUT 60", ...). Consecutive EEPROM word reads are one line,
// "eeprom-read xN".
std::vector<std::string> requests(int id);
void clearRequests(int id);
// Bytes that arrived on the OUT endpoint of an interface (0 = A).
std::vector<std::uint8_t> received(int id, int interface = 0);
bool kernelDriverBound(int id, int interface = 0);
// Bit mode last set on interface A (the high byte of SIO_SET_BITMODE's value).
int bitMode(int id);

// Live objects, to check that nothing is left behind.
int liveContexts();
int liveHandles();
int liveDevices();
// Calls that reached the model since reset(): proof that the model, not libusb, answered.
int callCount();

// The 256-byte EEPROM image of a chip, with the checksum libftdi1 checks.
std::vector<std::uint8_t> eepromImage(const ChipConfig &config);

} // namespace usbmodel
