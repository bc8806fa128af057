#include "videothread.h"

#include "batch_policy.h"
#include "device_packet.h"
#include "native_decoder.h"
#include "panel_sampler.h"
#include "panel_settings.h"
#include "port_manager.h"
#include "rate_watch.h"

#include <render.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>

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

} // namespace

VideoThread::VideoThread(const QString &filePath, int fps, bool loop, Pacing pacing, Media::Decoder decoder,
                         int decoderThreads)
    : QThread(nullptr), m_path(filePath.toUtf8().toStdString()),
      m_fps(std::max(fps, DevicePacket::kMinFrameRate)), m_loop(loop), m_pacing(pacing),
      m_source(Media::makeFrameSource(decoder, m_fps, decoderThreads))
{
    useSequentialOpenCv();
    m_outcome = m_source->open(m_path);
    m_facts = m_source->facts();
    m_decoderThreadsAtOpen = m_source->decoderThreads();
    m_decoderThreads = m_decoderThreadsAtOpen;
    // Reported here rather than in run(), so that a caller who checks opened() and never starts
    // the thread still leaves the one line behind.
    if (!opened())
        std::cerr << kOpenErrorLine << std::endl;
}

VideoThread::VideoThread(std::unique_ptr<Media::FrameSource> source, int fps, bool loop)
    : QThread(nullptr), m_fps(std::max(fps, DevicePacket::kMinFrameRate)), m_loop(loop),
      m_pacing(Pacing::Deadline), m_source(std::move(source))
{
    useSequentialOpenCv();
    m_outcome = m_source ? Media::OpenOutcome::Opened : Media::OpenOutcome::CannotOpen;
    m_decoderThreadsAtOpen = m_source ? m_source->decoderThreads() : 0;
    m_decoderThreads = m_decoderThreadsAtOpen;
}

VideoThread::~VideoThread()
{
    // The only place the worker is joined; run() joins the producer before it returns, so the
    // source is never destroyed under a running read.
    stop();
    wait();
}

bool VideoThread::opened() const
{
    return m_outcome != Media::OpenOutcome::CannotOpen;
}

bool VideoThread::firstFrame(Media::PanelFit fit, cv::Mat &panel)
{
    if (!m_source)
        return false;
    m_source->setFit(fit);
    return m_source->peekFirst(panel);
}

void VideoThread::setRate(int fps, bool loop)
{
    m_fps = std::max(fps, DevicePacket::kMinFrameRate);
    m_loop = loop;
}

void VideoThread::setFit(Media::PanelFit fit)
{
    m_source->setFit(fit);
}

void VideoThread::setShaping(const Media::FrameShaping &shaping)
{
    m_source->setFit(shaping.fit);
    m_step = shaping.step;
}

void VideoThread::stop()
{
    m_playing.store(false, std::memory_order_relaxed);
    {
        // Taking the mutex orders the flag before the wake-up, so a sleeper cannot miss it.
        std::lock_guard<std::mutex> lock(m_wakeMutex);
    }
    m_wake.notify_all();
    m_queue.cancel();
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

bool VideoThread::reopen()
{
    return m_source->open(m_path) == Media::OpenOutcome::Opened;
}

bool VideoThread::sleepUntil(time_point due)
{
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    m_clock->waitUntil(lock, m_wake, due, [this] { return !m_playing.load(std::memory_order_relaxed); });
    return m_playing.load(std::memory_order_relaxed);
}

QImage VideoThread::takePreview(const QImage &panel)
{
    std::lock_guard<std::mutex> lock(m_previewMutex);
    if (m_previewsInFlight >= kMaxPreviewsInFlight)
        return {}; // the window is behind: skip this preview, never queue it
    // Each frame has its own image, never written again once queued: it leaves the thread as is.
    m_previewKeys[m_previewsInFlight++] = panel.cacheKey();
    return panel;
}

void VideoThread::produce()
{
    // Decoding ahead is not timed: the sender's wake-ups come first.
    Media::becomeBatchThread();

    // How the stream got back to its start: a loop file whose seek to 0 gives no frame is opened
    // anew, and one that still gives none ends instead of spinning.
    enum class Restart
    {
        Fresh,
        Seeked,
        Frame
    };
    Restart restart = Restart::Fresh;
    int changing = 0; // the count asked of the decoder, until it has it

    while (m_playing.load(std::memory_order_relaxed)) {
        if (const int wanted = m_wantedThreads.exchange(0, std::memory_order_relaxed))
            changing = m_source->changeDecoderThreads(wanted) ? wanted : 0;
        if (changing && m_source->decoderThreads() == changing) {
            m_decoderThreads.store(changing, std::memory_order_relaxed);
            emit decoderThreadsChanged(changing);
            changing = 0;
        }
        QImage panel(Media::kPanelSide, Media::kPanelSide, QImage::Format_Grayscale8);
        if (panel.isNull())
            break;
        cv::Mat view(panel.height(), panel.width(), CV_8UC1, panel.bits(), size_t(panel.bytesPerLine()));
        if (!m_source->next(view)) {
            if (m_loop && restart == Restart::Frame) {
                // The rewinding pass sends nothing and adds no wait.
                if (m_source->rewind()) {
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
            break; // the end of the file
        }
        restart = Restart::Frame;
        if (m_step)
            m_step->apply(view);
        ReadyFrame frame{panel, DevicePacket::grayFrame(view, true), Patterns::frameChecksum(view)};
        if (!m_queue.push(std::move(frame)))
            return; // stopped
    }
    m_queue.close();
}

void VideoThread::run()
{
    if (!opened())
        return;
    m_producer = std::thread([this] { produce(); });
    send();
    m_queue.cancel();
    m_producer.join();
}

void VideoThread::send()
{
    Media::askForShortSlice(); // its wake-ups are the schedule
    const nanoseconds period = dueOffset(1, m_fps);
    // The schedule starts with the first frame that is ready, so that opening the decoder does not
    // make the first period short.
    time_point anchor;
    long long sinceAnchor = 0;
    bool anchored = false;

    ReadyFrame frame;
    // The last frame written, when its preview was skipped.
    QImage unshown;
    qint64 framesWritten = 0;
    // The fixed sleep never keeps the rate: only a deadline playback is watched.
    Media::RateWatch watch(m_fps, m_pacing == Pacing::Deadline ? m_decoderThreads.load() : 0,
                           Media::NativeDecoder::coreCount());
    while (m_playing.load(std::memory_order_relaxed)) {
        const bool waited = m_queue.size() == 0; // the producer is not ahead
        if (!m_queue.pop(frame)) {
            if (!m_playing.load(std::memory_order_relaxed))
                return;
            // End of the file: the last frame keeps its full period on the panel before the
            // window is told (the fixed sleep has already given it that).
            if (m_pacing == Pacing::Deadline && anchored &&
                !sleepUntil(anchor + dueOffset(sinceAnchor, m_fps)))
                return;
            m_playing.store(false, std::memory_order_relaxed);
            // A window that fell behind still ends on the panel's image: the last frame gets its
            // preview whatever the cap, one image more at most.
            if (!unshown.isNull())
                emit frameReady(unshown);
            emit frameStop();
            return;
        }

        const QImage preview = takePreview(frame.panel);
        unshown = preview.isNull() ? frame.panel : QImage();
        time_point sentAt; // when it goes out: its due time, or now when that has passed
        if (m_pacing == Pacing::Deadline) {
            const time_point now = m_clock->now();
            if (!anchored) {
                anchor = std::max(now, m_firstDue);
                anchored = true;
            }
            const time_point due = anchor + dueOffset(sinceAnchor, m_fps);
            sentAt = std::max(now, due);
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
        // Real time, not the pacing clock: the write time-out it judges by is real.
        const StreamHealth::Clock::time_point started = StreamHealth::Clock::now();
        const WriteResult written = PortManager::instance()->writeData(std::move(frame.packet));
        const quint32 checksum = frame.checksum;
        frame = ReadyFrame{};
        ++framesWritten;
        if (written)
            emit frameTaken(framesWritten,
                            std::chrono::duration_cast<std::chrono::microseconds>(
                                StreamHealth::Clock::now().time_since_epoch())
                                .count(),
                            checksum);
        if (!m_health.record(written, started, StreamHealth::Clock::now())) {
            // Never keep writing into a board that is gone or has not taken a frame for a while.
            m_playing.store(false, std::memory_order_relaxed);
            emit linkFailed(framesWritten, written.failure);
            return;
        }
        if (const int wanted = watch.sent(sentAt, waited))
            m_wantedThreads.store(wanted, std::memory_order_relaxed);

        if (m_pacing == Pacing::FixedSleep &&
            !sleepUntil(m_clock->now() + std::chrono::milliseconds(1000 / m_fps)))
            return;
    }
}
