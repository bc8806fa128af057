#pragma once
// Decodes one video file on a worker thread and streams it to the board: each frame becomes 8-bit
// gray, a preview image for the window and a video frame packet through the port manager, paced to
// the frame rate that was set. The owner deletes the object to stop it; the destructor waits.

#include <QImage>
#include <QString>
#include <QThread>

#include <opencv2/core/mat.hpp>
#include <opencv2/videoio.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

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

    // Previews emitted and not yet released by the window; further frames get no preview.
    static constexpr int kMaxPreviewsInFlight = 2;
    static constexpr const char *kOpenErrorLine = "Error: Unable to open video file.";

    // Opens the file at once, on the calling thread. A frame rate below 1 is taken as 1.
    VideoThread(const QString &filePath, int fps, bool loop, Pacing pacing = Pacing::Deadline);
    ~VideoThread() override;

    // False when the file did not open (the error line has then gone to standard error); starting
    // such a thread sends nothing and emits nothing.
    bool opened() const;

    // Asks run() to end; returns at once. A sleeping thread wakes up and writes nothing more.
    void stop();

    // The window calls this with each frameReady image once it has shown it; images of another
    // thread or released twice are ignored. Safe from any thread.
    void releasePreview(const QImage &frame);

  signals:
    void frameReady(QImage frame);
    void frameStop();

  protected:
    void run() override;

  private:
    using Clock = std::chrono::steady_clock;

    bool readFrame();
    bool rewind();
    bool reopen();
    // Sleeps until `due` or a stop request; true when still playing.
    bool sleepUntil(Clock::time_point due);
    // A deep copy of m_gray when fewer than kMaxPreviewsInFlight are out, else a null image.
    QImage takePreview();

    cv::VideoCapture m_capture;
    const std::string m_path;
    const int m_fps;
    const bool m_loop;
    const Pacing m_pacing;
    bool m_opened = false; // fixed by the constructor; run() may reopen the capture later
    std::atomic<bool> m_playing{true};

    std::mutex m_wakeMutex;
    std::condition_variable m_wake;

    std::mutex m_previewMutex;
    std::array<qint64, kMaxPreviewsInFlight> m_previewKeys{};
    int m_previewsInFlight = 0;

    // Kept between frames so that no frame-sized buffer is allocated per pass.
    cv::Mat m_frame;
    cv::Mat m_gray;
};
