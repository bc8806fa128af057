/*
 * Lists and opens boards that exist only as serial strings, answers with statuses set beforehand
 * and logs what was called. An opened device holds a shared pointer to its back end and passes
 * each call back to it, so the calls of all handles land in one list in order. One mutex guards
 * that list and the scripted settings, which lets a test change them while another thread writes.
 * The back end must be owned by a shared_ptr before open() is called.
 */
#include "scripted_backend.h"

#include <algorithm>
#include <thread>

namespace d2xx {

namespace {

bool contains(const std::vector<std::string> &list, const std::string &value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

void erase(std::vector<std::string> &list, const std::string &value)
{
    // remove() shifts the kept entries forward and erase() cuts the leftover tail; a list without
    // the value stays as it is.
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

class ScriptedDevice : public Device
{
  public:
    ScriptedDevice(std::shared_ptr<ScriptedBackend> backend, std::string serial)
        : m_backend(std::move(backend)), m_serial(std::move(serial))
    {
    }

    FT_STATUS resetDevice() override { return recorded("FT_ResetDevice", {}); }
    FT_STATUS purge(ULONG mask) override { return recorded("FT_Purge", {mask}); }
    FT_STATUS setBitMode(UCHAR mask, UCHAR mode) override { return recorded("FT_SetBitMode", {mask, mode}); }
    FT_STATUS setUsbParameters(ULONG inSize, ULONG outSize) override
    {
        return recorded("FT_SetUSBParameters", {inSize, outSize});
    }
    FT_STATUS setFlowControl(USHORT flow, UCHAR xon, UCHAR xoff) override
    {
        return recorded("FT_SetFlowControl", {flow, xon, xoff});
    }
    FT_STATUS setTimeouts(ULONG readMs, ULONG writeMs) override
    {
        return recorded("FT_SetTimeouts", {readMs, writeMs});
    }

    FT_STATUS write(const void *data, DWORD size, DWORD *written) override
    {
        const auto *bytes = static_cast<const std::uint8_t *>(data);
        RecordedCall call{"FT_Write", m_serial, {size}, {}};
        // With size 0 the pointer is never read, so the call is recorded with empty data.
        if (size > 0)
            call.data.assign(bytes, bytes + size);
        // Recorded before the status is fetched and before the delay, so failed and still stalled
        // writes already show in calls().
        m_backend->record(std::move(call));
        std::chrono::milliseconds delay{0};
        DWORD failedAfter = 0;
        // The outcome is fixed before the sleep, so unplugging the board during the delay affects
        // only later writes. On failure the count is capped at the packet: 600 scripted bytes of a
        // 512-byte write report 512.
        const FT_STATUS status = m_backend->nextWriteStatus(m_serial, delay, failedAfter);
        if (delay.count() > 0)
            std::this_thread::sleep_for(delay);
        *written = status == FT_OK ? size : std::min(failedAfter, size);
        return status;
    }

    FT_STATUS close() override { return recorded("FT_Close", {}); }

  private:
    FT_STATUS recorded(const char *function, std::vector<std::uint64_t> args)
    {
        m_backend->record(RecordedCall{function, m_serial, std::move(args), {}});
        return FT_OK;
    }

    std::shared_ptr<ScriptedBackend> m_backend;
    std::string m_serial;
};

} // namespace

void ScriptedBackend::addDevice(const std::string &serial)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Writes look the board up by serial, so a handle opened before the unplugging works again
    // once its serial is added back.
    erase(m_unplugged, serial);
    if (!contains(m_serials, serial))
        m_serials.push_back(serial);
}

void ScriptedBackend::removeDevice(const std::string &serial)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    erase(m_serials, serial);
    if (!contains(m_unplugged, serial))
        m_unplugged.push_back(serial);
}

void ScriptedBackend::setListStatus(FT_STATUS status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listStatus = status;
}

void ScriptedBackend::setOpenStatus(const std::string &serial, FT_STATUS status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openStatus[serial] = status;
}

void ScriptedBackend::setOpenRefusal(const std::string &serial, OpenRefusal refusal)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openRefusal[serial] = refusal;
}

void ScriptedBackend::failWrites(FT_STATUS status, int count, DWORD written)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writeFailStatus = status;
    m_writeFailCount = count;
    m_writeFailWritten = written;
}

void ScriptedBackend::setWriteDelay(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writeDelay = delay;
}

std::vector<RecordedCall> ScriptedBackend::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::vector<std::vector<std::uint8_t>> ScriptedBackend::writes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::vector<std::uint8_t>> result;
    for (const RecordedCall &call : m_calls) {
        if (call.function == "FT_Write")
            result.push_back(call.data);
    }
    return result;
}

void ScriptedBackend::clearCalls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the record goes; scripted statuses, delays and boards stay in force.
    m_calls.clear();
}

FT_STATUS ScriptedBackend::enumerate(std::vector<DeviceInfo> &out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(RecordedCall{"FT_CreateDeviceInfoList", {}, {}, {}});
    // Emptied before the status check, so a failing listing leaves no entries from an earlier one.
    out.clear();
    if (m_listStatus != FT_OK)
        return m_listStatus;
    for (const std::string &serial : m_serials) {
        DeviceInfo info;
        info.serial = serial;
        info.description = "Scripted board";
        info.type = FT_DEVICE_232H;
        out.push_back(std::move(info));
    }
    return FT_OK;
}

FT_STATUS ScriptedBackend::open(const std::string &serial, std::unique_ptr<Device> &out)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(RecordedCall{"FT_OpenEx", serial, {FT_OPEN_BY_SERIAL_NUMBER}, {}});
        // An unlisted serial fails here whatever open status was scripted for it, and no refusal
        // is noted.
        if (!contains(m_serials, serial))
            return FT_DEVICE_NOT_FOUND;
        const auto it = m_openStatus.find(serial);
        if (it != m_openStatus.end() && it->second != FT_OK) {
            const auto refusal = m_openRefusal.find(serial);
            if (refusal != m_openRefusal.end())
                noteOpenRefusal(refusal->second);
            return it->second;
        }
    }
    // shared_from_this() keeps the back end alive for as long as the device exists.
    out = std::make_unique<ScriptedDevice>(shared_from_this(), serial);
    return FT_OK;
}

void ScriptedBackend::record(RecordedCall call)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::move(call));
}

FT_STATUS ScriptedBackend::nextWriteStatus(const std::string &serial, std::chrono::milliseconds &delay,
                                           DWORD &written)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    delay = m_writeDelay;
    written = 0;
    // Checked before the scripted failures, so a write to an unplugged board does not use one up.
    if (contains(m_unplugged, serial))
        return FT_DEVICE_NOT_FOUND;
    if (m_writeFailCount == 0)
        return FT_OK;
    // A count of 2 goes to 1, then 0, and the third write succeeds; a negative count is never
    // changed.
    if (m_writeFailCount > 0)
        --m_writeFailCount;
    written = m_writeFailWritten;
    return m_writeFailStatus;
}

} // namespace d2xx
