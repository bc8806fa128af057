#pragma once
// Threads made while an object of this class lives on the calling thread (a decoder's workers,
// created when it opens) take on the batch scheduling policy (Linux SCHED_BATCH): they keep decoding
// ahead but never delay the wake-up of the thread that hands a frame over at its due time.
// Switching to batch and back needs no privilege. Elsewhere it does nothing.

namespace Media {

class BatchPolicyForNewThreads
{
  public:
    BatchPolicyForNewThreads();
    ~BatchPolicyForNewThreads();
    BatchPolicyForNewThreads(const BatchPolicyForNewThreads &) = delete;
    BatchPolicyForNewThreads &operator=(const BatchPolicyForNewThreads &) = delete;

  private:
    bool m_changed = false;
};

// Makes the calling thread itself a batch thread, for good.
void becomeBatchThread();

// Asks for a short time slice for the calling thread (Linux 6.12 and later; no privilege needed):
// a thread that wakes to hand a frame over then takes a core from a thread running a longer slice
// at once, instead of after that slice. Elsewhere, and on older kernels, it does nothing.
void askForShortSlice();

} // namespace Media
