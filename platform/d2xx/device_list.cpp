// The D2XX calls over one process-wide device list. Back ends are asked outside the list's lock (a
// USB enumeration or a board handshake may take a while), and every open board has a lock of its
// own, so a close waits for a write in progress on that board instead of pulling it away.

#include "backend.h"
#include "board_claim.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

namespace d2xx {

namespace {

// Handles are numbers that are never reused, so a stale handle can never reach another board.
constexpr std::uintptr_t kFirstHandle = 0x1000;

struct OpenBoard
{
    std::mutex callMutex;           // one call at a time on this board; held by FT_Close while it closes
    std::unique_ptr<Device> device; // null once closed
    std::string serial;
    std::unique_ptr<BoardClaim> claim; // released with the board, or when it is found gone
    DWORD location = 0;
    std::atomic<bool> gone{false}; // unplugged: the handle lives on until FT_Close, but holds nothing
};

// What the device list record holds of a serial.
std::string listedSerial(const std::string &serial)
{
    return serial.substr(0, kListedSerialLength);
}

// The board went away: its handle stays valid for FT_Close, but it no longer holds the board, so
// the board can be listed as free and opened afresh once it is back. Runs with callMutex held.
void letGo(OpenBoard &board)
{
    board.gone = true;
    board.claim.reset();
}

thread_local OpenRefusal t_openRefusal = OpenRefusal::None;

struct DeviceList
{
    std::mutex mutex; // guards everything below
    bool configured = false;
    std::vector<std::shared_ptr<Backend>> backends;
    std::vector<DeviceInfo> snapshot;
    std::map<std::uintptr_t, std::shared_ptr<OpenBoard>> handles;
    std::uintptr_t nextHandle = kFirstHandle;
};

DeviceList &deviceList()
{
    static DeviceList list;
    return list;
}

std::vector<std::shared_ptr<Backend>> defaultBackends()
{
    return {makeUsbBackend(), makeSocketBackend()};
}

std::vector<std::shared_ptr<Backend>> currentBackends()
{
    DeviceList &list = deviceList();
    std::lock_guard<std::mutex> lock(list.mutex);
    if (!list.configured) {
        list.backends = defaultBackends();
        list.configured = true;
    }
    return list.backends;
}

std::shared_ptr<OpenBoard> findBoard(FT_HANDLE handle)
{
    DeviceList &list = deviceList();
    std::lock_guard<std::mutex> lock(list.mutex);
    const auto it = list.handles.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == list.handles.end() ? nullptr : it->second;
}

template <typename Call> FT_STATUS onBoard(FT_HANDLE handle, Call call)
{
    const std::shared_ptr<OpenBoard> board = findBoard(handle);
    if (!board)
        return FT_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(board->callMutex);
    if (!board->device)
        return FT_INVALID_HANDLE; // closed while this call waited
    const FT_STATUS status = call(*board->device);
    if (status == FT_DEVICE_NOT_FOUND)
        letGo(*board);
    return status;
}

FT_HANDLE registerBoard(std::unique_ptr<Device> device, const std::string &serial,
                        std::unique_ptr<BoardClaim> claim)
{
    auto board = std::make_shared<OpenBoard>();
    board->location = device->location();
    board->device = std::move(device);
    board->serial = serial;
    board->claim = std::move(claim);
    DeviceList &list = deviceList();
    std::lock_guard<std::mutex> lock(list.mutex);
    const std::uintptr_t id = list.nextHandle++;
    list.handles.emplace(id, std::move(board));
    return reinterpret_cast<FT_HANDLE>(id);
}

void copyField(char *dest, std::size_t capacity, const std::string &text)
{
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(dest, text.data(), n);
    std::memset(dest + n, 0, capacity - n);
}

FT_STATUS openOnBackends(const std::vector<std::shared_ptr<Backend>> &backends, const std::string &serial,
                         FT_HANDLE *handle)
{
    // Taken before a shared back end touches the board, so that a board held by another program of
    // ours is refused without disturbing it.
    std::unique_ptr<BoardClaim> claim;
    bool claimTried = false;
    for (const auto &backend : backends) {
        const bool shared = backend->sharedBetweenProcesses();
        if (shared && !claimTried) {
            claimTried = true;
            if (BoardClaim::take(listedSerial(serial), claim) == BoardClaim::Result::HeldElsewhere) {
                noteOpenRefusal(OpenRefusal::Busy);
                return FT_DEVICE_NOT_OPENED;
            }
        }
        std::unique_ptr<Device> device;
        const FT_STATUS status = backend->open(serial, device);
        if (status == FT_DEVICE_NOT_FOUND)
            continue; // not one of this back end's boards
        if (status != FT_OK)
            return status;
        if (!device)
            return FT_OTHER_ERROR;
        *handle = registerBoard(std::move(device), serial, shared ? std::move(claim) : nullptr);
        return FT_OK;
    }
    return FT_DEVICE_NOT_FOUND;
}

// Whether a listed board is the one this open handle holds: same serial, same place.
bool holds(const OpenBoard &board, const DeviceInfo &info)
{
    return !board.gone && board.location == info.locId &&
           listedSerial(board.serial) == listedSerial(info.serial);
}

// An open board that a complete listing no longer finds where it was has been unplugged (and
// maybe plugged in again at another address): nothing is written to it, so only the listing can
// tell.
void letGoOfVanished(const std::vector<DeviceInfo> &snapshot)
{
    std::vector<std::shared_ptr<OpenBoard>> boards;
    {
        DeviceList &list = deviceList();
        std::lock_guard<std::mutex> lock(list.mutex);
        for (const auto &[id, board] : list.handles)
            boards.push_back(board);
    }
    for (const auto &board : boards) {
        if (board->location == 0 || board->gone)
            continue; // a back end that does not say where its boards are
        const auto found = [&](const DeviceInfo &info) { return holds(*board, info); };
        if (std::any_of(snapshot.begin(), snapshot.end(), found))
            continue;
        std::lock_guard<std::mutex> lock(board->callMutex);
        if (board->device)
            letGo(*board);
    }
}

} // namespace

void noteOpenRefusal(OpenRefusal refusal)
{
    t_openRefusal = refusal;
}

OpenRefusal lastOpenRefusal()
{
    return t_openRefusal;
}

void setBackends(std::vector<std::shared_ptr<Backend>> backends)
{
    DeviceList &list = deviceList();
    std::lock_guard<std::mutex> lock(list.mutex);
    list.backends = std::move(backends);
    list.configured = true;
    list.snapshot.clear();
}

void useDefaultBackends()
{
    setBackends(defaultBackends());
}

} // namespace d2xx

using namespace d2xx;

extern "C" {

FT_STATUS FT_CreateDeviceInfoList(LPDWORD lpdwNumDevs)
{
    if (!lpdwNumDevs)
        return FT_INVALID_PARAMETER;
    // A back end that fails (no USB access, say) must not hide the boards of the others: the call
    // fails only when every back end failed.
    std::vector<DeviceInfo> snapshot;
    std::vector<bool> shared; // per entry: its back end's boards are claimed across processes
    FT_STATUS firstFailure = FT_OK;
    bool anySucceeded = false;
    for (const auto &backend : currentBackends()) {
        std::vector<DeviceInfo> found;
        const FT_STATUS status = backend->enumerate(found);
        if (status != FT_OK) {
            if (firstFailure == FT_OK)
                firstFailure = status;
            continue;
        }
        anySucceeded = true;
        shared.insert(shared.end(), found.size(), backend->sharedBetweenProcesses());
        snapshot.insert(snapshot.end(), found.begin(), found.end());
    }
    if (!anySucceeded && firstFailure != FT_OK) {
        *lpdwNumDevs = 0;
        return firstFailure;
    }
    if (firstFailure == FT_OK)
        letGoOfVanished(snapshot);
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
        if (shared[i] && boardIsClaimed(listedSerial(snapshot[i].serial)))
            snapshot[i].flags |= FT_FLAGS_OPENED;
    }
    DeviceList &list = deviceList();
    std::lock_guard<std::mutex> lock(list.mutex);
    list.snapshot = std::move(snapshot);
    *lpdwNumDevs = static_cast<DWORD>(list.snapshot.size());
    return FT_OK;
}

FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE *pDest, LPDWORD lpdwNumDevs)
{
    if (!pDest || !lpdwNumDevs)
        return FT_INVALID_PARAMETER;
    DeviceList &list = deviceList();
    std::lock_guard<std::mutex> lock(list.mutex);
    const std::size_t count = std::min<std::size_t>(*lpdwNumDevs, list.snapshot.size());
    for (std::size_t i = 0; i < count; ++i) {
        const DeviceInfo &info = list.snapshot[i];
        FT_DEVICE_LIST_INFO_NODE &node = pDest[i];
        node.Flags = info.flags;
        node.Type = info.type;
        node.ID = info.id;
        node.LocId = info.locId;
        node.ftHandle = nullptr;
        copyField(node.SerialNumber, sizeof node.SerialNumber, info.serial);
        copyField(node.Description, sizeof node.Description, info.description);
        for (const auto &[id, board] : list.handles) {
            if (holds(*board, info)) {
                node.Flags |= FT_FLAGS_OPENED;
                node.ftHandle = reinterpret_cast<FT_HANDLE>(id);
                break;
            }
        }
    }
    *lpdwNumDevs = static_cast<DWORD>(count);
    return FT_OK;
}

FT_STATUS FT_OpenEx(PVOID pArg1, DWORD Flags, FT_HANDLE *pHandle)
{
    if (!pArg1 || !pHandle)
        return FT_INVALID_PARAMETER;
    t_openRefusal = OpenRefusal::None;
    const std::string key(static_cast<const char *>(pArg1));
    const std::vector<std::shared_ptr<Backend>> backends = currentBackends();
    if (Flags == FT_OPEN_BY_SERIAL_NUMBER)
        return openOnBackends(backends, key, pHandle);
    if (Flags == FT_OPEN_BY_DESCRIPTION) {
        for (const auto &backend : backends) {
            std::vector<DeviceInfo> found;
            if (backend->enumerate(found) != FT_OK)
                continue;
            for (const DeviceInfo &info : found) {
                if (info.description == key)
                    return openOnBackends({backend}, info.serial, pHandle);
            }
        }
        return FT_DEVICE_NOT_FOUND;
    }
    return FT_INVALID_PARAMETER;
}

FT_STATUS FT_ResetDevice(FT_HANDLE ftHandle)
{
    return onBoard(ftHandle, [](Device &d) { return d.resetDevice(); });
}

FT_STATUS FT_Purge(FT_HANDLE ftHandle, ULONG Mask)
{
    return onBoard(ftHandle, [=](Device &d) { return d.purge(Mask); });
}

FT_STATUS FT_SetBitMode(FT_HANDLE ftHandle, UCHAR ucMask, UCHAR ucEnable)
{
    return onBoard(ftHandle, [=](Device &d) { return d.setBitMode(ucMask, ucEnable); });
}

FT_STATUS FT_SetUSBParameters(FT_HANDLE ftHandle, ULONG ulInTransferSize, ULONG ulOutTransferSize)
{
    return onBoard(ftHandle,
                   [=](Device &d) { return d.setUsbParameters(ulInTransferSize, ulOutTransferSize); });
}

FT_STATUS FT_SetFlowControl(FT_HANDLE ftHandle, USHORT FlowControl, UCHAR XonChar, UCHAR XoffChar)
{
    return onBoard(ftHandle, [=](Device &d) { return d.setFlowControl(FlowControl, XonChar, XoffChar); });
}

FT_STATUS FT_SetTimeouts(FT_HANDLE ftHandle, ULONG ReadTimeout, ULONG WriteTimeout)
{
    return onBoard(ftHandle, [=](Device &d) { return d.setTimeouts(ReadTimeout, WriteTimeout); });
}

FT_STATUS FT_Write(FT_HANDLE ftHandle, LPVOID lpBuffer, DWORD dwBytesToWrite, LPDWORD lpBytesWritten)
{
    DWORD ignored = 0;
    DWORD *written = lpBytesWritten ? lpBytesWritten : &ignored;
    *written = 0;
    if (!lpBuffer && dwBytesToWrite > 0)
        return FT_INVALID_PARAMETER;
    return onBoard(ftHandle, [=](Device &d) { return d.write(lpBuffer, dwBytesToWrite, written); });
}

FT_STATUS FT_Close(FT_HANDLE ftHandle)
{
    std::shared_ptr<OpenBoard> board;
    {
        DeviceList &list = deviceList();
        std::lock_guard<std::mutex> lock(list.mutex);
        const auto it = list.handles.find(reinterpret_cast<std::uintptr_t>(ftHandle));
        if (it == list.handles.end())
            return FT_INVALID_HANDLE;
        board = std::move(it->second);
        list.handles.erase(it);
    }
    std::lock_guard<std::mutex> lock(board->callMutex);
    const FT_STATUS status = board->device->close();
    board->device.reset();
    return status;
}

} // extern "C"
