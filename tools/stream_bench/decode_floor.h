#pragma once
// The floor a playback's CPU is measured against, and the process CPU clock it is read on, shared
// by the benchmarks.

#include <QString>

#include <chrono>
#include <functional>

// CPU time of the whole process so far (every thread).
std::chrono::nanoseconds processCpu();

// CPU of the whole process per frame while `next` gives `frames` frames, `rewind` going back to
// the start at the end of the file; 0 when `frames` is not positive or the file gives no frame.
double cpuMsPerFrame(long long frames, const std::function<bool()> &next,
                     const std::function<bool()> &rewind);

// CPU of the whole process per frame while `frames` frames of `video` are decoded alone (demux and
// decode, no conversion) on `threads` decoder threads (0: the decoder's automatic count); 0 when
// the file gives no frame.
double floorCpuMsPerFrame(const QString &video, int threads, long long frames);
