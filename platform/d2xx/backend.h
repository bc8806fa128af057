#pragma once
// The device list behind the D2XX calls: a set of back ends, each of which lists boards and opens
// them. FT_CreateDeviceInfoList takes a snapshot over all back ends in order; FT_OpenEx asks each
// back end in turn for the serial number.

#include "d2xx.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace d2xx {

// Write time-out until FT_SetTimeouts says otherwise (and when it passes 0).
constexpr std::chrono::milliseconds kDefaultWriteTimeout{1000};
// What FT_DEVICE_LIST_INFO_NODE::SerialNumber holds besides its NUL: a longer serial is opened by
// these first characters.
constexpr std::size_t kListedSerialLength = sizeof(FT_DEVICE_LIST_INFO_NODE::SerialNumber) - 1;

struct DeviceInfo
{
    std::string serial;
    std::string description;
    ULONG type = 0;
    ULONG id = 0;
    DWORD locId = 0;
    ULONG flags = 0;
};

// One open board. Calls on one Device never overlap (the port manager serialises them), but a
// Device may be used from a different thread than the one that opened it.
class Device
{
  public:
    virtual ~Device() = default;
    virtual FT_STATUS resetDevice() = 0;
    virtual FT_STATUS purge(ULONG mask) = 0;
    virtual FT_STATUS setBitMode(UCHAR mask, UCHAR mode) = 0;
    virtual FT_STATUS setUsbParameters(ULONG inSize, ULONG outSize) = 0;
    virtual FT_STATUS setFlowControl(USHORT flow, UCHAR xon, UCHAR xoff) = 0;
    virtual FT_STATUS setTimeouts(ULONG readMs, ULONG writeMs) = 0;
    // Sends all `size` bytes or fails; *written receives the count actually sent.
    virtual FT_STATUS write(const void *data, DWORD size, DWORD *written) = 0;
    virtual FT_STATUS close() = 0;
    // Where the board sits (DeviceInfo::locId), 0 if the back end does not say: a board that was
    // unplugged and plugged in again sits elsewhere and is another board.
    virtual DWORD location() const { return 0; }
};

class Backend
{
  public:
    virtual ~Backend() = default;
    // Boards this back end can see now. Returns FT_OK or a failure status (list left empty).
    virtual FT_STATUS enumerate(std::vector<DeviceInfo> &out) = 0;
    // Opens the board with this serial. FT_DEVICE_NOT_FOUND means "not one of mine": the next
    // back end is asked. Any other failure status ends the search.
    // A back end that knows why it refuses says so with noteOpenRefusal before it returns.
    virtual FT_STATUS open(const std::string &serial, std::unique_ptr<Device> &out) = 0;
    // Boards that other processes can open too: an open takes the board's claim (board_claim.h),
    // and the listing marks claimed boards as opened. In-memory test boards are this process's own.
    virtual bool sharedBetweenProcesses() const { return true; }
};

// Records why the FT_OpenEx in progress on this thread fails (see lastOpenRefusal in d2xx.h).
void noteOpenRefusal(OpenRefusal refusal);

// Replaces the back ends (tests install a ScriptedBackend alone). Not to be called while a
// handle is open.
void setBackends(std::vector<std::shared_ptr<Backend>> backends);
// The default set: USB boards through libftdi1, then emulated boards in boardFolder().
void useDefaultBackends();

std::shared_ptr<Backend> makeUsbBackend();
std::shared_ptr<Backend> makeSocketBackend(); // emulated boards in boardFolder()

} // namespace d2xx
