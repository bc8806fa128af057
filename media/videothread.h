#pragma once
// Decodes one video file and streams it to the board: a producer thread decodes each frame into the
// panel's 360 x 360 gray image and its video frame packet, a few frames ahead; the worker thread
// hands them over paced to the frame rate that was set, each as a preview image for the window
// and a packet through the port manager. The owner deletes the object to stop it; the destructor
// waits.

#include "frame_queue.h"
#include "frame_shaping.h"
#include "frame_source.h"
#include "playback_clock.h"
#include "stream_health.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QThread>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class VideoThread : public QThread
{
    Q_OBJECT
  public:
    enum class Pacing
    {
        // Frame n is due at start + n x period on a steady clock.
        Deadline,
        // A fixed sleep of 1000 / fps ms after each frame's work; kept for side-by-side benchmarks.
        FixedSleep,
    };

    // Previews emitted and not yet released by the window; further frames get no preview, except the
    // last one of a file played to its end.
    static constexpr int kMaxPreviewsInFlight = 2;
    // Frames decoded ahead of the sender: enough to ride out a slow frame of the decoder, few
    // enough that a stop or the end of the file is not far behind.
    static constexpr int kReadyFrames = 3;
    static constexpr const char *kOpenErrorLine = "Error: Unable to open video file.";

    // Opens the file at once, on the calling thread. A frame rate below 1 is taken as 1.
    // `decoderThreads`: the native decoder's frame threads (chosen for the file unless given).
    VideoThread(const QString &filePath, int fps, bool loop, Pacing pacing = Pacing::Deadline,
                Media::Decoder decoder = Media::Decoder::Native,
                int decoderThreads = Media::kChooseDecoderThreads);
    // Plays frames of any source already opened (a temporal pattern, say) on the same clock, with
    // the same previews, health and signals. Loop play rewinds it.
    VideoThread(std::unique_ptr<Media::FrameSource> source, int fps, bool loop);
    ~VideoThread() override;

    // False when the file did not open (the error line has then gone to standard error); starting
    // such a thread sends nothing and emits nothing.
    bool opened() const;
    // What the one open of the file found: Opened (the first frame is decoded and waits for
    // start()), CannotOpen (opened() false), or NoFrameDecodes (a started thread sends nothing and
    // emits frameStop).
    Media::OpenOutcome openOutcome() const { return m_outcome; }

    // What the file said of itself at the open (nothing known for a source that cannot say).
    const Media::VideoFacts &facts() const { return m_facts; }
    // The first frame's panel image with this fit (not yet shaped by a panel step), as the
    // playback will send it; false where the source cannot say. Before start() only.
    bool firstFrame(Media::PanelFit fit, cv::Mat &panel);
    // Another rate and loop play for a file opened with others; the decoder keeps the frame
    // threads it chose at the open (the playback's rate watch chooses again once if they fall
    // behind). Before start() only.
    void setRate(int fps, bool loop);

    // How each frame becomes the panel's image (Stretch unless set); before start() only.
    void setFit(Media::PanelFit fit);
    // The fit and the panel step of every frame (see frame_shaping.h); before start() only.
    void setShaping(const Media::FrameShaping &shaping);
    // The first frame goes out no earlier than `due` on the thread's clock (the board's pause after
    // output start), while the first frames are decoded meanwhile; before start() only.
    void setFirstDue(PlaybackClock::time_point due) { m_firstDue = due; }

    // Asks run() to end; returns at once. A sleeping thread wakes up and writes nothing more.
    void stop();

    // The clock the pacing reads and sleeps on (the steady clock unless set); before start() only.
    void setClock(std::shared_ptr<PlaybackClock> clock) { m_clock = std::move(clock); }

    // The window calls this with each frameReady image once it has shown it; images of another
    // thread or released twice are ignored. Safe from any thread.
    void releasePreview(const QImage &frame);

    // The frame threads the decoder opened the file with (0: the decoder's automatic count), and
    // the count it has now: a playback whose first seconds fall behind the set rate while the
    // decoder is what it waits for gets a new count, once (Media::RateWatch,
    // decoderThreadsChanged). Any thread.
    int decoderThreadsAtOpen() const { return m_decoderThreadsAtOpen; }
    int decoderThreads() const { return m_decoderThreads.load(std::memory_order_relaxed); }

    // Frames the board took and writes that failed so far; any thread.
    const StreamHealth &health() const { return m_health; }

  signals:
    // The panel's image: 360 x 360 gray, exactly what the frame's packet carries.
    void frameReady(QImage frame);
    void frameStop();
    // The link failed (StreamHealth) at this frame of the playback (1 for the first written): the
    // thread has ended and writes nothing more. `failure` is that of the last write.
    void linkFailed(qint64 frame, WriteFailure failure);
    // The board took frame `frame` (1 for the first written) at `microseconds` on the steady
    // clock; `crc32` is its frame checksum (Patterns::frameChecksum of its panel image).
    void frameTaken(qint64 frame, qint64 microseconds, quint32 crc32);
    // The decoder took a new count of frame threads (the first seconds fell behind the set rate).
    void decoderThreadsChanged(int threads);

  protected:
    void run() override;

  private:
    using time_point = PlaybackClock::time_point;

    struct ReadyFrame
    {
        QImage panel;
        QByteArray packet;
        quint32 checksum = 0;
    };

    // The producer thread's body: decodes, rewinds or reopens for loop play, and closes the queue
    // at the end of the file.
    void produce();
    bool reopen();
    // The worker's part: takes ready frames and hands each over at its due time.
    void send();
    // Sleeps until `due` or a stop request; true when still playing.
    bool sleepUntil(time_point due);
    // `panel` itself when fewer than kMaxPreviewsInFlight are out, else a null image.
    QImage takePreview(const QImage &panel);

    StreamHealth m_health;
    const std::string m_path;
    int m_fps;   // fixed once started
    bool m_loop; // fixed once started
    const Pacing m_pacing;
    // Used by the constructor, then only by the producer.
    std::unique_ptr<Media::FrameSource> m_source;
    // Fixed by the constructor; the producer may reopen the source later.
    Media::OpenOutcome m_outcome = Media::OpenOutcome::CannotOpen;
    Media::VideoFacts m_facts;      // fixed by the constructor
    int m_decoderThreadsAtOpen = 0; // fixed by the constructor; a reopen keeps the count
    std::atomic<int> m_decoderThreads{0};
    // Asked by the worker, taken by the producer: the count the decoder is to change to.
    std::atomic<int> m_wantedThreads{0};
    std::atomic<bool> m_playing{true};
    std::shared_ptr<PlaybackClock> m_clock = PlaybackClock::steady();
    std::shared_ptr<const Media::PanelStep> m_step; // read by the producer only once started
    PlaybackClock::time_point m_firstDue{};

    std::mutex m_wakeMutex;
    std::condition_variable m_wake;

    std::mutex m_previewMutex;
    std::array<qint64, kMaxPreviewsInFlight> m_previewKeys{};
    int m_previewsInFlight = 0;

    Media::FrameQueue<ReadyFrame> m_queue{kReadyFrames};
    // Started and joined by run(), so that it never outlives the worker.
    std::thread m_producer;
};
