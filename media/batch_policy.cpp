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
namespace {

// Only a thread of the normal policy is switched (its priority is always 0); true when it was.
bool switchToBatch()
{
    const sched_param none{};
    return ::sched_getscheduler(0) == SCHED_OTHER && ::sched_setscheduler(0, SCHED_BATCH, &none) == 0;
}

} // namespace

BatchPolicyForNewThreads::BatchPolicyForNewThreads() : m_changed(switchToBatch()) {}

BatchPolicyForNewThreads::~BatchPolicyForNewThreads()
{
    const sched_param none{};
    if (m_changed)
        ::sched_setscheduler(0, SCHED_OTHER, &none);
}

void becomeBatchThread()
{
    switchToBatch();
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
