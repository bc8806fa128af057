#include "decode_floor.h"

#include "native_decoder.h"

#include <chrono>
#include <ctime>

namespace {

std::chrono::nanoseconds processCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

} // namespace

double floorCpuMsPerFrame(const QString &video, int threads, long long frames)
{
    Media::NativeDecoder decoder(threads);
    if (!decoder.open(video.toStdString()) || frames <= 0)
        return 0.0;
    long long decoded = 0;
    const std::chrono::nanoseconds start = processCpu();
    while (decoded < frames) {
        if (!decoder.decodeOnly()) {
            if (decoded == 0 || !decoder.rewind())
                break;
            continue;
        }
        ++decoded;
    }
    return decoded > 0 ? std::chrono::duration<double, std::milli>(processCpu() - start).count() / decoded
                       : 0.0;
}
