#include "decode_floor.h"

#include "native_decoder.h"

#include <ctime>

std::chrono::nanoseconds processCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

double cpuMsPerFrame(long long frames, const std::function<bool()> &next, const std::function<bool()> &rewind)
{
    if (frames <= 0)
        return 0.0;
    long long done = 0;
    const std::chrono::nanoseconds start = processCpu();
    while (done < frames) {
        if (!next()) {
            if (done == 0 || !rewind())
                break;
            continue;
        }
        ++done;
    }
    return done > 0 ? std::chrono::duration<double, std::milli>(processCpu() - start).count() / done : 0.0;
}

double floorCpuMsPerFrame(const QString &video, int threads, long long frames)
{
    Media::NativeDecoder decoder(threads);
    if (decoder.open(video.toStdString()) != Media::OpenOutcome::Opened)
        return 0.0;
    return cpuMsPerFrame(
        frames, [&decoder] { return decoder.decodeOnly(); }, [&decoder] { return decoder.rewind(); });
}
