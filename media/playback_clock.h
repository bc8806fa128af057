#pragma once
// The clock that paces playback: the steady clock in the program; tests put in one of their own
// that moves only when they say, so that pacing can be checked without waiting for it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class PlaybackClock
{
  public:
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~PlaybackClock() = default;
    virtual time_point now() = 0;
    // Waits on `wake` (whose mutex `lock` holds) until `due` on this clock or until `stopped()`.
    virtual void waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &wake, time_point due,
                           const std::function<bool()> &stopped) = 0;

    static std::shared_ptr<PlaybackClock> steady()
    {
        class Steady : public PlaybackClock
        {
          public:
            time_point now() override { return std::chrono::steady_clock::now(); }
            void waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &wake, time_point due,
                           const std::function<bool()> &stopped) override
            {
                wake.wait_until(lock, due, stopped);
            }
        };
        return std::make_shared<Steady>();
    }
};
