#pragma once
// The floor a playback's CPU is measured against, and the process CPU clock and instruction count
// it is read on, shared by the benchmarks.

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// CPU time of the whole process so far (every thread).
std::chrono::nanoseconds processCpu();

// User-space instructions of the calling thread and of every thread it starts afterwards (Linux
// perf events; a thread's count joins once it has ended). Not available where the kernel refuses
// the counter (perf_event_paranoid above 2, no hardware counters in a virtual machine).
class InstructionCount
{
  public:
    InstructionCount();
    ~InstructionCount();
    InstructionCount(const InstructionCount &) = delete;
    InstructionCount &operator=(const InstructionCount &) = delete;
    // So far; nothing when the counter is not available.
    std::optional<double> read() const;

  private:
    int m_fd = -1;
};

// What one frame cost: CPU of the whole process, and instructions where they can be counted.
struct FrameCost
{
    double cpuMs = 0.0;
    std::optional<double> instructions;
};

// Cost per frame while `next` gives `frames` frames, `rewind` going back to the start at the end
// of the file; zero when `frames` is not positive or the file gives no frame. With `fps` above 0
// each frame waits for its due time at that rate, as a playback does (a paced floor: caches and
// the decoder's threads go cold between frames), else they follow back to back.
FrameCost costPerFrame(long long frames, const std::function<bool()> &next,
                       const std::function<bool()> &rewind, int fps = 0);

// Cost per frame while `frames` frames of `video` are decoded alone (demux and decode, no
// conversion) on `threads` decoder threads (0: the decoder's automatic count), back to back or
// paced at `fps`; zero when the file gives no frame.
FrameCost floorCostPerFrame(const QString &video, int threads, long long frames, int fps = 0);
