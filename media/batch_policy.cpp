#include "batch_policy.h"

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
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

void askForShortSlice()
{
#if defined(SYS_sched_setattr)
    // The kernel's struct sched_attr in its first version; the C library may not declare it.
    struct Attributes
    {
        std::uint32_t size;
        std::uint32_t policy;
        std::uint64_t flags;
        std::int32_t nice;
        std::uint32_t priority;
        std::uint64_t runtime; // the slice, for the normal policy
        std::uint64_t deadline;
        std::uint64_t period;
    };
    static_assert(sizeof(Attributes) == 48, "the kernel's first sched_attr is 48 bytes");
    // Longer than one frame's write, much shorter than the default slice of a loaded machine.
    constexpr std::chrono::nanoseconds kSlice = std::chrono::microseconds(500);
    if (::sched_getscheduler(0) != SCHED_OTHER)
        return;
    Attributes attributes{};
    attributes.size = sizeof(Attributes);
    attributes.policy = SCHED_OTHER;
    attributes.nice = ::getpriority(PRIO_PROCESS, 0);
    attributes.runtime = std::uint64_t(kSlice.count());
    ::syscall(SYS_sched_setattr, 0, &attributes, 0);
#endif
}
#else
BatchPolicyForNewThreads::BatchPolicyForNewThreads() = default;
BatchPolicyForNewThreads::~BatchPolicyForNewThreads() = default;
void becomeBatchThread() {}
void askForShortSlice() {}
#endif

} // namespace Media
