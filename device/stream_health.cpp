#include "stream_health.h"

bool StreamHealth::record(const WriteResult &result, Clock::time_point started, Clock::time_point now)
{
    if (result.ok()) {
        m_sent.fetch_add(1, std::memory_order_relaxed);
        m_failingSince.reset();
        return true;
    }
    if (result.failure == WriteFailure::NotOpen)
        return true;
    m_failed.fetch_add(1, std::memory_order_relaxed);
    if (result.linkLost || result.failure == WriteFailure::BoardGone)
        return false;
    if (!m_failingSince)
        m_failingSince = started;
    return now - *m_failingSince < kFailureSpan;
}
