#pragma once
// Guard timers in tests: shortened, and waited for by their timeout signal rather than by a sleep
// as long as their real interval.

#include <QSignalSpy>
#include <QTimer>

#include <chrono>

namespace testsupport {

// The interval a test gives a guard timer. A press right after an accepted one still meets the
// guard: a single-shot timer stays active until its timeout has been delivered by the event loop.
constexpr std::chrono::milliseconds kShortGuard{20};
// For a guard that must stay armed across a dialog: the dialog's event loop delivers timeouts.
constexpr std::chrono::milliseconds kDialogProofGuard{60000};

// Waits for a running timer to time out; true at once when it is not running.
inline bool waitForTimeout(QTimer &timer, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    if (!timer.isActive())
        return true;
    QSignalSpy spy(&timer, &QTimer::timeout);
    return spy.wait(int(limit.count()));
}

} // namespace testsupport
