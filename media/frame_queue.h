#pragma once
// A small bounded queue between the decoding producer and the paced sender. push() waits while the
// queue is full, pop() while it is empty; close() ends the stream after what is queued, cancel()
// wakes both sides at once and makes every later call return false.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace Media {

template <typename T> class FrameQueue
{
  public:
    explicit FrameQueue(size_t capacity) : m_capacity(capacity > 0 ? capacity : 1) {}

    // False when the queue was cancelled (the item is dropped).
    bool push(T item)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_notFull.wait(lock, [this] { return m_cancelled || m_items.size() < m_capacity; });
        if (m_cancelled)
            return false;
        m_items.push_back(std::move(item));
        m_notEmpty.notify_one();
        return true;
    }

    // False once the queue is cancelled, or closed and empty.
    bool pop(T &item)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_notEmpty.wait(lock, [this] { return m_cancelled || m_closed || !m_items.empty(); });
        if (m_cancelled || m_items.empty())
            return false;
        item = std::move(m_items.front());
        m_items.pop_front();
        m_notFull.notify_one();
        return true;
    }

    void close()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_notEmpty.notify_all();
    }

    void cancel()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cancelled = true;
        m_notEmpty.notify_all();
        m_notFull.notify_all();
    }

    size_t size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.size();
    }

  private:
    const size_t m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_notFull;
    std::condition_variable m_notEmpty;
    std::deque<T> m_items;
    bool m_closed = false;
    bool m_cancelled = false;
};

} // namespace Media
