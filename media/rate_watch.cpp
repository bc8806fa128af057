#include "rate_watch.h"

#include <algorithm>
#include <cmath>

namespace Media {

RateWatch::RateWatch(int fps, int threads, int cores)
    : m_fps(std::max(fps, 1)), m_threads(threads), m_cores(cores), m_watching(threads > 0 && threads < cores)
{
}

int RateWatch::sent(PlaybackClock::time_point at, bool waited)
{
    if (!m_watching)
        return 0;
    if (m_frames++ == 0) {
        m_first = at;
        return 0;
    }
    m_waited += waited ? 1 : 0;
    if (at - m_first < kWatched)
        return 0;
    m_watching = false;
    const double delivered = double(m_frames - 1) / std::chrono::duration<double>(at - m_first).count();
    // A sender that always had a frame ready waits on the link, not on the decoder.
    if (m_waited == 0 || delivered >= kKeptRate * m_fps)
        return 0;
    // Twice the count that would keep the rate if it grew with the threads (it grows less), at
    // least one more, at most the cores.
    const double shortBy = m_fps / std::max(delivered, 1e-3);
    return int(std::clamp(std::ceil(2.0 * m_threads * shortBy), double(m_threads + 1), double(m_cores)));
}

} // namespace Media
