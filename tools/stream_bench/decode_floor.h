#pragma once
// The floor a playback's CPU is measured against, shared by the benchmarks.

#include <QString>

// CPU of the whole process per frame while `frames` frames of `video` are decoded alone (demux and
// decode, no conversion) on `threads` decoder threads (0: the decoder's automatic count); 0 when
// the file gives no frame.
double floorCpuMsPerFrame(const QString &video, int threads, long long frames);
