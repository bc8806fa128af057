#pragma once
// Our own declarations of the D2XX call set that the port manager uses. The calls, types and
// constants follow the chip maker's published programming interface; the implementation routes
// every handle to one of the back ends in backend.h (USB through libftdi1, emulated boards, tests).

#include <cstdint>

using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using USHORT = std::uint16_t;
using UCHAR = unsigned char;
using LPVOID = void *;
using LPDWORD = DWORD *;
using PVOID = void *;
using FT_HANDLE = void *;
using FT_STATUS = ULONG;

enum : FT_STATUS
{
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_FAILED_TO_WRITE_DEVICE = 10,
    FT_INVALID_ARGS = 16,
    FT_NOT_SUPPORTED = 17,
    FT_OTHER_ERROR = 18,
};

// FT_OpenEx flags
constexpr DWORD FT_OPEN_BY_SERIAL_NUMBER = 1;
constexpr DWORD FT_OPEN_BY_DESCRIPTION = 2;

// FT_Purge mask
constexpr ULONG FT_PURGE_RX = 1;
constexpr ULONG FT_PURGE_TX = 2;

// FT_SetBitMode modes
constexpr UCHAR FT_BITMODE_RESET = 0x00;
constexpr UCHAR FT_BITMODE_SYNC_FIFO = 0x40;

// FT_SetFlowControl
constexpr USHORT FT_FLOW_NONE = 0x0000;
constexpr USHORT FT_FLOW_RTS_CTS = 0x0100;
constexpr USHORT FT_FLOW_DTR_DSR = 0x0200;
constexpr USHORT FT_FLOW_XON_XOFF = 0x0400;

// FT_DEVICE_LIST_INFO_NODE.Flags: the board is open, in this process (ftHandle is its handle) or in
// another program of ours (ftHandle null)
constexpr ULONG FT_FLAGS_OPENED = 1;

// FT_DEVICE_LIST_INFO_NODE.Type
enum : ULONG
{
    FT_DEVICE_BM = 0,
    FT_DEVICE_AM = 1,
    FT_DEVICE_100AX = 2,
    FT_DEVICE_UNKNOWN = 3,
    FT_DEVICE_2232C = 4,
    FT_DEVICE_232R = 5,
    FT_DEVICE_2232H = 6,
    FT_DEVICE_4232H = 7,
    FT_DEVICE_232H = 8,
    FT_DEVICE_X_SERIES = 9,
};

struct FT_DEVICE_LIST_INFO_NODE
{
    ULONG Flags;
    ULONG Type;
    ULONG ID;
    DWORD LocId;
    char SerialNumber[16];
    char Description[64];
    FT_HANDLE ftHandle;
};

// Status meanings beyond the published ones, so that callers and logs can tell a time-out from a
// board that is gone: a write that ran out of time returns FT_IO_ERROR with *written = bytes sent;
// a write to a board that was unplugged (or whose emulator closed) returns FT_DEVICE_NOT_FOUND.
// A handle that was never returned by FT_OpenEx, or was closed, gives FT_INVALID_HANDLE.
// FT_SetTimeouts: a write time-out of 0 keeps the default of 1000 ms, so a write never blocks forever.
// FT_GetDeviceInfoList: *lpdwNumDevs is the capacity of pDest on entry (the count from
// FT_CreateDeviceInfoList) and the number of records filled on return.

namespace d2xx {

// Why an FT_OpenEx failed, where its status cannot say: the board is there, but ...
enum class OpenRefusal
{
    None,         // no reason beyond the status
    NoAccess,     // ... the user may not open it (no udev rule)
    Busy,         // ... another program holds it
    KernelDriver, // ... the kernel's serial driver holds it and cannot be detached
    NotFifo,      // ... its EEPROM does not set channel A to 245 FIFO mode
    FullSpeed,    // ... it sits on a full-speed port; a frame needs a high-speed one
};

// The reason of the last FT_OpenEx on the calling thread (None after a success).
OpenRefusal lastOpenRefusal();

} // namespace d2xx

extern "C" {
FT_STATUS FT_CreateDeviceInfoList(LPDWORD lpdwNumDevs);
FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE *pDest, LPDWORD lpdwNumDevs);
FT_STATUS FT_OpenEx(PVOID pArg1, DWORD Flags, FT_HANDLE *pHandle);
FT_STATUS FT_ResetDevice(FT_HANDLE ftHandle);
FT_STATUS FT_Purge(FT_HANDLE ftHandle, ULONG Mask);
FT_STATUS FT_SetBitMode(FT_HANDLE ftHandle, UCHAR ucMask, UCHAR ucEnable);
FT_STATUS FT_SetUSBParameters(FT_HANDLE ftHandle, ULONG ulInTransferSize, ULONG ulOutTransferSize);
FT_STATUS FT_SetFlowControl(FT_HANDLE ftHandle, USHORT FlowControl, UCHAR XonChar, UCHAR XoffChar);
FT_STATUS FT_SetTimeouts(FT_HANDLE ftHandle, ULONG ReadTimeout, ULONG WriteTimeout);
FT_STATUS FT_Write(FT_HANDLE ftHandle, LPVOID lpBuffer, DWORD dwBytesToWrite, LPDWORD lpBytesWritten);
FT_STATUS FT_Close(FT_HANDLE ftHandle);
}
