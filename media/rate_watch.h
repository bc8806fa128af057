#pragma once
// Watches the first seconds of a playback for a rate the decoder does not keep: the frames
// delivered against the set rate, and whether the sender found no frame ready. Once the first
// kWatched have passed it says, once, how many frame threads the decoder should have instead.

#include "playback_clock.h"

#include <chrono>

namespace Media {

class RateWatch
{
  public:
    static constexpr std::chrono::milliseconds kWatched{2000};
    // The share of the set rate below which it counts as not kept.
    static constexpr double kKeptRate = 0.995;

    // `threads`: the decoder's count now (0: not one to change); `cores`: the most it may have.
    RateWatch(int fps, int threads, int cores);

    // A frame went out at `at`; `waited`: none was ready when its turn came. The count to change
    // to, once the watch is over and only if the rate was not kept; else 0.
    int sent(PlaybackClock::time_point at, bool waited);

  private:
    const int m_fps;
    const int m_threads;
    const int m_cores;
    bool m_watching;
    long long m_frames = 0;
    long long m_waited = 0;
    PlaybackClock::time_point m_first;
};

} // namespace Media
