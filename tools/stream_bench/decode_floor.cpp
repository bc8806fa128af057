#include "decode_floor.h"

#include "native_decoder.h"

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <thread>

std::chrono::nanoseconds processCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

InstructionCount::InstructionCount()
{
    perf_event_attr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_HARDWARE;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.inherit = 1; // the threads started later: the decoder's, the playback's, the log's
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    m_fd = int(syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
}

InstructionCount::~InstructionCount()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<double> InstructionCount::read() const
{
    std::uint64_t count = 0;
    if (m_fd < 0 || ::read(m_fd, &count, sizeof count) != ssize_t(sizeof count))
        return std::nullopt;
    return double(count);
}

FrameCost costPerFrame(long long frames, const std::function<bool()> &next,
                       const std::function<bool()> &rewind, int fps)
{
    if (frames <= 0)
        return {};
    const auto period = std::chrono::nanoseconds(fps > 0 ? 1'000'000'000LL / fps : 0);
    long long done = 0;
    const InstructionCount instructions;
    const std::chrono::nanoseconds start = processCpu();
    auto due = std::chrono::steady_clock::now();
    while (done < frames) {
        if (fps > 0) {
            std::this_thread::sleep_until(due);
            due += period;
        }
        if (!next()) {
            if (done == 0 || !rewind())
                break;
            continue;
        }
        ++done;
    }
    const std::chrono::nanoseconds cpu = processCpu() - start;
    const std::optional<double> counted = instructions.read();
    if (done == 0)
        return {};
    FrameCost cost;
    cost.cpuMs = std::chrono::duration<double, std::milli>(cpu).count() / done;
    if (counted)
        cost.instructions = *counted / done;
    return cost;
}

FrameCost floorCostPerFrame(const QString &video, int threads, long long frames, int fps)
{
    Media::NativeDecoder decoder(threads);
    if (decoder.open(video.toStdString()) != Media::OpenOutcome::Opened)
        return {};
    return costPerFrame(
        frames, [&decoder] { return decoder.decodeOnly(); }, [&decoder] { return decoder.rewind(); }, fps);
}
