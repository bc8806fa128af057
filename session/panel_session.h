#pragma once
// The panel session: the open board and what is on its panel, and the packet sequences of every
// action on it, for every face (the window, vexora-cli and whatever drives the board next). It
// shows nothing: each operation returns an Outcome, and signals say what changed, including each
// frame the board took. GUI thread only; the playback's own thread reports through queued signals.

#include "frame_shaping.h"
#include "frame_source.h"
#include "panel_settings.h"
#include "pattern.h"
#include "session_state.h"

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QObject>

#include <memory>

class QThread;
class VideoThread;
namespace Media {
class FrameSource;
}

namespace Session {

struct VideoRequest
{
    QString file;
    int fps = 1; // at least DevicePacket::kMinFrameRate; the caller has checked it
    bool loop = false;
    Media::PanelFit fit = Media::PanelFit::Stretch;
};

// A video opened and checked (it opens and its first frame decodes), ready to start: the open
// that the playback then uses, so a file is never opened again to ask the same question.
class OpenedVideo
{
  public:
    OpenedVideo();
    ~OpenedVideo();
    OpenedVideo(OpenedVideo &&) noexcept;
    OpenedVideo &operator=(OpenedVideo &&) noexcept;

    // Refused (NotOpened, NoFrameDecodes) with words naming the file, or taken.
    static Outcome open(const VideoRequest &request, OpenedVideo &out);

    bool isOpen() const { return m_thread != nullptr; }
    const VideoRequest &request() const { return m_request; }
    // The fit it will start with; the open does not depend on it.
    void setFit(Media::PanelFit fit) { m_request.fit = fit; }
    // The rate and loop play it will start with, when they changed since the open (the frame
    // threads stay those chosen for the rate it was opened with).
    void setRate(int fps, bool loop);
    // What the file says of itself: size, own frame rate, length, codec.
    Media::VideoFacts facts() const;
    // The first frame as the panel will show it with `shaping`; false once it cannot be had.
    bool firstFrame(const Media::FrameShaping &shaping, cv::Mat &panel);
    // An open made on another thread, handed to `target`: called on the thread that opened it, so
    // that the playback thread's signals and deletion go through `target` as for an open made there.
    void moveToThread(QThread *target);

  private:
    friend class PanelSession;
    VideoRequest m_request;
    std::unique_ptr<VideoThread> m_thread;
};

// Frames of the current or last playback.
struct PlaybackCount
{
    quint64 taken = 0;            // frames the board took
    quint64 failed = 0;           // writes that failed
    qint64 ms = 0;                // since its start, or how long it ran
    int decoderThreads = 0;       // the decoder's frame threads now (0: not the native decoder's)
    int decoderThreadsAtOpen = 0; // and when the file opened
};

class PanelSession : public QObject
{
    Q_OBJECT
  public:
    // What the show operations do while no board is open.
    enum class WithoutBoard
    {
        Refuse,  // refused, nothing runs
        Preview, // they run all the same and no packet goes anywhere (the window previews so)
    };
    // How a still starts when a still is on already.
    enum class StillStart
    {
        IfIdle, // a still after a still sends its frame only
        Always, // output start and the pause before the frame, whatever is on (a new control's own start)
    };
    // Whether open lists the boards first, to tell "not attached" and "in use" apart untouched.
    enum class OpenCheck
    {
        Direct,
        ListFirst,
    };

    explicit PanelSession(QObject *parent = nullptr);
    // Whatever is on the panel ends as close() ends it; an idle open board is left to the port
    // manager, which closes it without a packet. A playback thread is stopped and joined here.
    ~PanelSession() override;

    void setWithoutBoard(WithoutBoard mode) { m_withoutBoard = mode; }
    // The last change of every frame before its packet (a gray look-up table); none by default.
    void setPanelStep(std::shared_ptr<const Media::PanelStep> step);
    // What every frame goes through: the fit (of the last picture, video or setFit) and the step.
    const Media::FrameShaping &shaping() const { return m_shaping; }

    const LinkState &link() const { return m_link; }
    const PanelContent &panel() const { return m_panel; }
    PlaybackCount playback() const;
    // The boards attached now (listed, and logged, by the port manager).
    QList<BoardInfo> boards() const;

    // Opens the board and sends the connection mark; a board that does not take it is closed
    // again (timed out or lost, `linkClosed` set).
    Outcome open(const QString &serial, OpenCheck check = OpenCheck::Direct);
    // Output stop when something is on, the connection mark, then the close. Nothing follows a
    // packet the board did not take, and the board is closed all the same.
    Outcome close();
    // The board has gone (a listing no longer has it): closed without a packet, `why` kept.
    void boardGone(const QString &why);

    // The packets of "Set", in order; output that is on ends first. `taken` counts them.
    Outcome sendSettings(const DevicePacket::PanelSettings &settings, int *taken = nullptr);
    // The packets sendSettings sends for these settings, in order (for a run's report).
    static QList<QByteArray> settingsPackets(const DevicePacket::PanelSettings &settings);
    // Output start and the board's pause, with no frame yet (a sweep's first item keeps its dwell);
    // the first still then sends its frame only. IfIdle: nothing when a still is on already.
    Outcome beginStills(StillStart start = StillStart::IfIdle);
    // A still pattern; a temporal one is refused (NeedsFrameRate): it plays by playPattern.
    Outcome showPattern(const Patterns::Pattern &pattern, StillStart start = StillStart::IfIdle);
    // `gray`: the decoded picture (8-bit gray, any size), made the panel's image by `fit`.
    Outcome showPicture(const QString &file, const cv::Mat &gray, Media::PanelFit fit,
                        StillStart start = StillStart::IfIdle);
    // A picture on the panel takes the new fit at once (its frame only); a video keeps its own
    // until the next start.
    Outcome setFit(Media::PanelFit fit);
    // Opens the file before anything is sent; then output start, and the first frame after the
    // board's pause, decoded meanwhile.
    Outcome startVideo(const VideoRequest &request);
    Outcome startVideo(OpenedVideo video);
    // Any frame source (opened) played on the playback clock as a video; `what` names it.
    Outcome play(std::unique_ptr<Media::FrameSource> source, const QString &what, int fps, bool loop);
    // A pattern played on the playback clock as a video, frame n of its rule as the n-th frame the
    // board takes: `frames` of them (kEndlessFrames: until stopped), then output stop as at the end
    // of a file. The panel is a Video with the pattern's text form in `pattern`.
    static constexpr qint64 kEndlessFrames = 0;
    Outcome playPattern(const Patterns::Pattern &pattern, int fps, qint64 frames = kEndlessFrames);
    // Output stop when something is on; a playback ends first.
    Outcome stop();

    // A preview image shown by the face: the playback may hand out the next one.
    void releasePreview(const QImage &frame);

  signals:
    // The link or the panel changed.
    void stateChanged();
    // The link was closed by a failure: `state` is Lost or TimedOut.
    void linkLost(const Session::LinkState &state);
    // The playback ended by itself: at the end of the file (the outcome is that of the output
    // stop that followed) or by a link failure (with its frame number).
    void playbackEnded(const Session::Outcome &outcome);
    // The board took a frame: counted from 1 since the board was opened, the time on the steady
    // clock in microseconds, its frame checksum.
    void frameTaken(quint64 number, qint64 microseconds, quint32 crc32);
    // The panel's image of a video frame, at most VideoThread::kMaxPreviewsInFlight out at once
    // until released.
    void previewReady(QImage frame);

  private:
    // One packet of a sequence. A failure that loses the link closes it here.
    Outcome write(const QByteArray &packet);
    // A still frame was taken and the panel says what it shows.
    void noteFrame();
    // Output start and the pause after it.
    Outcome startOutput();
    Outcome showStill(const QByteArray &frame, StillStart start, const PanelContent &next);
    Outcome startThread(std::unique_ptr<VideoThread> thread, PanelContent next);
    // Stops and joins the playback thread without telling the board.
    void stopThread();
    void closeLink(LinkState::Kind kind, const QString &why);
    bool refusesWithoutBoard() const;
    void setPanel(const PanelContent &panel);
    void onFrameStop(quint64 id);
    void onPlaybackFailed(quint64 id, qint64 frame, WriteFailure failure);

    LinkState m_link;
    PanelContent m_panel;
    cv::Mat m_picture; // the picture on the panel, for a change of fit
    WithoutBoard m_withoutBoard = WithoutBoard::Refuse;
    Media::FrameShaping m_shaping;
    std::unique_ptr<VideoThread> m_thread;
    quint64 m_lastPlaybackId = 0;
    quint64 m_framesTaken = 0; // since the open
    QElapsedTimer m_playClock;
    PlaybackCount m_lastPlayback;
};

} // namespace Session
