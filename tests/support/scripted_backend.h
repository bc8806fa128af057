#pragma once
// A back end for tests: boards that exist only in memory, statuses scripted per call, and a record
// of every call with its arguments and bytes.

#include "backend.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace d2xx {

struct RecordedCall
{
    std::string function;            // "FT_OpenEx", "FT_ResetDevice", ..., "FT_Write", "FT_Close"
    std::string serial;              // the board the call went to
    std::vector<std::uint64_t> args; // numeric arguments in call order (handle excluded)
    std::vector<std::uint8_t> data;  // the bytes of an FT_Write
};

class ScriptedBackend : public Backend, public std::enable_shared_from_this<ScriptedBackend>
{
  public:
    void addDevice(const std::string &serial);
    // Unplugs a board: it drops out of the list, and writes on an open handle to it fail with
    // FT_DEVICE_NOT_FOUND.
    void removeDevice(const std::string &serial);
    void setListStatus(FT_STATUS status);                            // FT_CreateDeviceInfoList
    void setOpenStatus(const std::string &serial, FT_STATUS status); // FT_OpenEx for this serial
    // The reason a failing open of this serial gives (lastOpenRefusal), as the USB back end would.
    void setOpenRefusal(const std::string &serial, OpenRefusal refusal);
    // The next `count` writes return `status` (count < 0: every write from now on), each having
    // sent `written` bytes of its packet first (a time-out that cut it short).
    void failWrites(FT_STATUS status, int count = -1, DWORD written = 0);
    // Each write takes this long before it returns (a stalled link).
    void setWriteDelay(std::chrono::milliseconds delay);

    std::vector<RecordedCall> calls() const;
    // The bytes of every FT_Write so far, in order.
    std::vector<std::vector<std::uint8_t>> writes() const;
    void clearCalls();

    FT_STATUS enumerate(std::vector<DeviceInfo> &out) override;
    FT_STATUS open(const std::string &serial, std::unique_ptr<Device> &out) override;
    bool sharedBetweenProcesses() const override { return false; }

    // Used by the devices this back end hands out.
    void record(RecordedCall call);
    FT_STATUS nextWriteStatus(const std::string &serial, std::chrono::milliseconds &delay, DWORD &written);

  private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_serials;
    std::vector<std::string> m_unplugged;
    std::map<std::string, FT_STATUS> m_openStatus;
    std::map<std::string, OpenRefusal> m_openRefusal;
    FT_STATUS m_listStatus = FT_OK;
    FT_STATUS m_writeFailStatus = FT_OK;
    int m_writeFailCount = 0;
    DWORD m_writeFailWritten = 0;
    std::chrono::milliseconds m_writeDelay{0};
    std::vector<RecordedCall> m_calls;
};

} // namespace d2xx
