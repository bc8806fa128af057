#include "batch_policy.h"

#if defined(__linux__)
#include <sched.h>
#endif

namespace Media {

#if defined(__linux__)
BatchPolicyForNewThreads::BatchPolicyForNewThreads()
{
    m_policy = ::sched_getscheduler(0);
    sched_param param{};
    ::sched_getparam(0, &param);
    m_priority = param.sched_priority;
    const sched_param none{};
    m_changed = m_policy == SCHED_OTHER && ::sched_setscheduler(0, SCHED_BATCH, &none) == 0;
}

BatchPolicyForNewThreads::~BatchPolicyForNewThreads()
{
    if (!m_changed)
        return;
    sched_param param{};
    param.sched_priority = m_priority;
    ::sched_setscheduler(0, m_policy, &param);
}

void becomeBatchThread()
{
    const sched_param none{};
    if (::sched_getscheduler(0) == SCHED_OTHER)
        ::sched_setscheduler(0, SCHED_BATCH, &none);
}
#else
BatchPolicyForNewThreads::BatchPolicyForNewThreads() = default;
BatchPolicyForNewThreads::~BatchPolicyForNewThreads() = default;
void becomeBatchThread() {}
#endif

} // namespace Media
