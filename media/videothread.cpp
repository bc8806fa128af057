#include "videothread.h"

#include "device_packet.h"
#include "gray_image.h"
#include "port_manager.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>

#if defined(Q_OS_LINUX)
#include <sched.h>
#endif

namespace {

using std::chrono::nanoseconds;

// Offset of frame `index` from the schedule's anchor, computed from the index so that rounding
// never accumulates (1000 / 7 ms is not a whole number of nanoseconds).
nanoseconds dueOffset(long long index, int fps)
{
    return nanoseconds(std::llround(static_cast<double>(index) * 1e9 / fps));
}

// OpenCV's worker pool spins for milliseconds after each parallel call; for one frame at a time
// that costs more CPU than it saves (about 3.5 ms per 1080p frame here) and jitters the timing.
void useSequentialOpenCv()
{
    static std::once_flag once;
    std::call_once(once, [] { cv::setNumThreads(0); });
}

#if defined(Q_OS_LINUX)
// The decoder's worker threads are made by the open and take on the opening thread's policy. As
// batch threads they keep decoding ahead but never delay the wake-up of the thread that hands a
// frame over at its due time. Switching to batch and back needs no privilege.
class BatchPolicyForNewThreads
{
  public:
    BatchPolicyForNewThreads()
    {
        m_policy = ::sched_getscheduler(0);
        ::sched_getparam(0, &m_param);
        const sched_param none{};
        m_changed = m_policy == SCHED_OTHER && ::sched_setscheduler(0, SCHED_BATCH, &none) == 0;
    }
    ~BatchPolicyForNewThreads()
    {
        if (m_changed)
            ::sched_setscheduler(0, m_policy, &m_param);
    }

  private:
    int m_policy = SCHED_OTHER;
    sched_param m_param{};
    bool m_changed = false;
};
#else
struct BatchPolicyForNewThreads
{
};
#endif

} // namespace

VideoThread::VideoThread(const QString &filePath, int fps, bool loop, Pacing pacing)
    : QThread(nullptr), m_path(filePath.toUtf8().toStdString()), m_fps(std::max(fps, 1)), m_loop(loop),
      m_pacing(pacing)
{
    useSequentialOpenCv();
    m_opened = reopen();
    // Reported here rather than in run(), so that a caller who checks opened() and never starts
    // the thread still leaves the one line behind.
    if (!m_opened)
        std::cerr << kOpenErrorLine << std::endl;
}

VideoThread::~VideoThread()
{
    // The only place the worker is joined; the capture is never released under a running read.
    stop();
    wait();
    m_capture.release();
}

bool VideoThread::opened() const
{
    return m_capture.isOpened();
}

void VideoThread::stop()
{
    m_playing.store(false, std::memory_order_relaxed);
    {
        // Taking the mutex orders the flag before the wake-up, so a sleeper cannot miss it.
        std::lock_guard<std::mutex> lock(m_wakeMutex);
    }
    m_wake.notify_all();
}

void VideoThread::releasePreview(const QImage &frame)
{
    const qint64 key = frame.cacheKey();
    std::lock_guard<std::mutex> lock(m_previewMutex);
    for (int i = 0; i < m_previewsInFlight; ++i) {
        if (m_previewKeys[i] == key) {
            m_previewKeys[i] = m_previewKeys[m_previewsInFlight - 1];
            --m_previewsInFlight;
            return;
        }
    }
}

bool VideoThread::readFrame()
{
    try {
        return m_capture.read(m_frame) && !m_frame.empty();
    } catch (const cv::Exception &) {
        return false; // a decoder failure counts as the end of the file
    }
}

bool VideoThread::rewind()
{
    try {
        return m_capture.set(cv::CAP_PROP_POS_FRAMES, 0.0);
    } catch (const cv::Exception &) {
        return false;
    }
}

bool VideoThread::reopen()
{
    try {
        const BatchPolicyForNewThreads batch;
        m_capture.open(m_path, cv::CAP_FFMPEG);
    } catch (const cv::Exception &) {
        m_capture.release();
    }
    return m_capture.isOpened();
}

bool VideoThread::sleepUntil(Clock::time_point due)
{
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    m_wake.wait_until(lock, due, [this] { return !m_playing.load(std::memory_order_relaxed); });
    return m_playing.load(std::memory_order_relaxed);
}

QImage VideoThread::takePreview()
{
    std::lock_guard<std::mutex> lock(m_previewMutex);
    if (m_previewsInFlight >= kMaxPreviewsInFlight)
        return {}; // the window is behind: skip this preview, never queue it
    // The wrapper borrows m_gray's pixels; the deep copy is what leaves the thread.
    const QImage wrapped(m_gray.data, m_gray.cols, m_gray.rows, static_cast<qsizetype>(m_gray.step),
                         QImage::Format_Grayscale8);
    QImage preview = wrapped.copy();
    m_previewKeys[m_previewsInFlight++] = preview.cacheKey();
    return preview;
}

void VideoThread::run()
{
    if (!m_capture.isOpened())
        return;

    const nanoseconds period = dueOffset(1, m_fps);
    // The schedule starts with the first frame that is ready, so that opening the decoder does not
    // make the first period short.
    Clock::time_point anchor;
    long long sinceAnchor = 0;
    bool anchored = false;

    // How the stream got back to its start: a loop file whose seek to 0 gives no frame is opened
    // anew, and one that still gives none ends instead of spinning.
    enum class Restart
    {
        Fresh,
        Seeked,
        Frame
    };
    Restart restart = Restart::Fresh;

    while (m_playing.load(std::memory_order_relaxed)) {
        if (!readFrame() || !Media::toGray8(m_frame, m_gray)) {
            if (m_loop && restart == Restart::Frame) {
                // The rewinding pass sends nothing and adds no wait.
                if (rewind()) {
                    restart = Restart::Seeked;
                    continue;
                }
                restart = Restart::Fresh;
                if (reopen())
                    continue;
            } else if (m_loop && restart == Restart::Seeked) {
                restart = Restart::Fresh;
                if (reopen())
                    continue;
            }
            // End of the file: the last frame keeps its full period on the panel before the
            // window is told (the fixed sleep has already given it that).
            if (m_pacing == Pacing::Deadline && anchored &&
                !sleepUntil(anchor + dueOffset(sinceAnchor, m_fps)))
                return;
            m_playing.store(false, std::memory_order_relaxed);
            emit frameStop();
            return;
        }
        restart = Restart::Frame;

        // Everything a frame needs is ready before its due time, so that only the hand-over is timed.
        QByteArray packet = DevicePacket::grayFrame(m_gray, true);
        const QImage preview = takePreview();

        if (m_pacing == Pacing::Deadline) {
            const Clock::time_point now = Clock::now();
            if (!anchored) {
                anchor = now;
                anchored = true;
            }
            const Clock::time_point due = anchor + dueOffset(sinceAnchor, m_fps);
            if (now > due + period) {
                // More than a period behind (a slow read or write): start a new schedule here
                // instead of sending a burst of frames to catch up.
                anchor = now;
                sinceAnchor = 0;
            } else if (!sleepUntil(due)) {
                return;
            }
            ++sinceAnchor;
        }
        if (!m_playing.load(std::memory_order_relaxed))
            return;

        if (!preview.isNull())
            emit frameReady(preview);
        PortManager::instance()->writeData(std::move(packet));

        if (m_pacing == Pacing::FixedSleep &&
            !sleepUntil(Clock::now() + std::chrono::milliseconds(1000 / m_fps)))
            return;
    }
}
