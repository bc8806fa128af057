#pragma once
// Judges the writes of one stream of frames, so that every streamer ends the same way: at once when
// the board is gone or the link was lost, or once writes have failed for kFailureSpan in a row. Its
// counters may be read from any thread while the streaming thread records.

#include "port_manager.h"

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <optional>

class StreamHealth
{
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kFailureSpan{1};

    // One write that began at `started` and returned `result` at `now`. False: end the stream.
    // Writes with no board open count for nothing (a playback that only previews).
    bool record(const WriteResult &result, Clock::time_point started, Clock::time_point now);

    quint64 sent() const { return m_sent.load(std::memory_order_relaxed); }
    quint64 failed() const { return m_failed.load(std::memory_order_relaxed); }

  private:
    std::atomic<quint64> m_sent{0};
    std::atomic<quint64> m_failed{0};
    std::optional<Clock::time_point> m_failingSince; // start of the first write of a failing run
};
