// Video playback control: the video choice, the video branch of startButton, the preview and the
// end of playback. The session holds the playback; at most one runs, and it ends before any other
// output starts or ends.

#include "kelvane.h"

#include "file_chooser.h"
#include "file_kinds.h"
#include "frame_source.h"
#include "input_rules.h"
#include "kelvane_texts.h"
#include "log_manager.h"
#include "panel_preview.h"
#include "panel_session.h"
#include "video_opener.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <utility>

namespace {

const char *const kOpenVideoCaption = "Open Video File";
// The described filter stays first, so it is the one the dialog starts with.
const char *const kMp4Filter = "MP4 Files (*.mp4)";
const char *const kAllVideos = "All videos";
const char *const kVideoNotOpened = "Unable to open video file:\n%1";
// %1: why (Media::kNoFrameDecodes), %2: the file.
const char *const kVideoNotPlayable = "Unable to play video file: %1.\n%2";
// The facts line while a chosen video opens (%1: its name); the previous choice stays until then.
const char *const kOpeningVideo = "Opening %1...";
// The same while a "Start" waits for it.
const char *const kOpeningToStart = "Opening %1... it starts once open";
// The log's lines of a "Start" pressed during an open (%1: the file).
const char *const kStartHeld = "Start waits for %1 to open.";
// %1: the file, %2: why it does not start.
const char *const kHeldStartDropped = "Start for %1 dropped: %2.";
const char *const kAnotherFileChosen = "another file was chosen";
const char *const kDidNotOpen = "it did not open";
const char *const kPanelTaken = "the panel was taken meanwhile";
void logDroppedStart(const QString &file, const char *why)
{
    LogManager::instance()->addLog(
        QString::fromLatin1(kHeldStartDropped).arg(QDir::toNativeSeparators(file), QLatin1String(why)));
}

// The rate a video is opened with when the frame-rate field holds none yet (the decoder's
// threads are chosen for it; a "Start" at another rate keeps the open).
constexpr int kChoiceFps = 30;

// A rate as a person writes it: 30, 29.97, 23.976.
QString rateText(double fps)
{
    return QString::number(std::round(fps * 1000.0) / 1000.0, 'g', 10);
}

QString lengthText(double seconds)
{
    if (seconds < 60.0)
        return QStringLiteral("%1 s").arg(seconds, 0, 'f', 1);
    const qint64 whole = qint64(std::llround(seconds));
    const QString ms =
        QStringLiteral("%1:%2").arg((whole / 60) % 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
    return whole >= 3600
               ? QStringLiteral("%1:%2").arg(whole / 3600).arg(ms.rightJustified(5, QLatin1Char('0')))
               : ms;
}

// "clip.mp4: 1920 x 1080, 30 fps, 4.0 s, h264"; what the file does not state is left out.
QString factsText(const QString &file, const Media::VideoFacts &facts)
{
    QStringList parts;
    if (facts.known())
        parts << QStringLiteral("%1 x %2").arg(facts.width).arg(facts.height);
    if (facts.fps > 0)
        parts << rateText(facts.fps) + QStringLiteral(" fps");
    if (facts.seconds > 0)
        parts << lengthText(facts.seconds);
    if (!facts.codec.empty())
        parts << QString::fromStdString(facts.codec);
    return QFileInfo(file).fileName() + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
}

} // namespace

QString Kelvane::clipRateNote(double clipFps, int fps)
{
    // A rate the file states that differs from the one played by more than its rounding.
    if (clipFps <= 0 || std::abs(clipFps - fps) < 0.0005)
        return {};
    return QStringLiteral("%1 fps clip played at %2 fps").arg(rateText(clipFps)).arg(fps);
}

// Opens the file off the GUI thread (the one open "Start" plays): the window stays live and says
// so; a file that does not open, or opens with no frame that decodes, is refused and the previous
// choice stays.
void Kelvane::FindVideo_click()
{
    const QString path =
        FileChooser::getOpenFileName(this, QString::fromLatin1(kOpenVideoCaption), m_lastFolder.folder(),
                                     QString::fromLatin1(kMp4Filter) + QStringLiteral(";;") +
                                         Media::videoFilter(QString::fromLatin1(kAllVideos)));
    if (!path.isEmpty())
        chooseVideo(path);
}

bool Kelvane::videoOpening() const
{
    return m_opener->busy();
}

int Kelvane::videoOpensUnderWay() const
{
    return m_opener->workers();
}

// A newer choice supersedes an open under way, and a "Start" held for it.
void Kelvane::chooseVideo(const QString &path)
{
    m_lastFolder.remember(path);
    Session::VideoRequest request;
    request.file = path;
    request.loop = ui.loopcheckBox->isChecked();
    request.fit = panelFit();
    if (!readFrameRate(request.fps))
        request.fps = kChoiceFps;
    cancelVideoOpen();
    m_opener->open(request);
    showOpening();
}

void Kelvane::showOpening()
{
    const QString name = QFileInfo(m_opener->pending().file).fileName();
    m_preview->setFacts(QString::fromLatin1(m_startHeld ? kOpeningToStart : kOpeningVideo).arg(name));
}

void Kelvane::holdStart()
{
    if (!std::exchange(m_startHeld, true))
        LogManager::instance()->addLog(
            QString::fromLatin1(kStartHeld).arg(QDir::toNativeSeparators(m_opener->pending().file)));
    showOpening();
}

void Kelvane::cancelVideoOpen()
{
    if (std::exchange(m_startHeld, false))
        logDroppedStart(m_opener->pending().file, kAnotherFileChosen);
    m_opener->cancel();
}

void Kelvane::videoOpened(const Session::VideoRequest &request, const Session::Outcome &outcome,
                          std::unique_ptr<Session::OpenedVideo> video)
{
    const bool startHeld = std::exchange(m_startHeld, false);
    // The line is the choice's again before any box.
    m_preview->setFacts(m_choiceFacts);
    if (videoRefused(outcome, request.file)) {
        if (startHeld)
            logDroppedStart(request.file, kDidNotOpen);
        return;
    }
    // A running thread keeps its own file; the next press stops it before anything else.
    m_filePath = request.file;
    m_isPicture = false;
    m_openedVideo = std::move(video);
    m_choiceFacts = factsText(request.file, m_openedVideo->facts());
    m_preview->setFacts(m_choiceFacts);
    // While a picture or a video is on the panel the preview keeps showing it.
    if (!showingMedia())
        showVideoFirstFrame();
    if (!startHeld)
        return;
    // Only as the press would have started it: something else taking the panel or the window
    // meanwhile (a pattern, a run) leaves it chosen and idle.
    if (showingMedia() || !ui.startButton->isEnabled()) {
        logDroppedStart(request.file, kPanelTaken);
        return;
    }
    // The press is taken now: the guard counts from the start that goes out.
    m_startGuardTimer.start();
    startVideoOutput();
}

void Kelvane::showVideoFirstFrame()
{
    if (!m_openedVideo)
        return;
    Media::FrameShaping shaping = m_session->shaping();
    shaping.fit = panelFit();
    cv::Mat panel;
    // Nothing of the panel's: a chosen video is never what the board shows.
    if (m_openedVideo->firstFrame(shaping, panel))
        showInPreview(panel, Session::PanelContent{});
}

bool Kelvane::videoRefused(const Session::Outcome &outcome, const QString &path)
{
    const QString file = QDir::toNativeSeparators(path);
    if (outcome.refusal == Session::Outcome::Refusal::VideoNotOpened)
        showError(QString::fromLatin1(kVideoNotOpened).arg(file));
    else if (outcome.refusal == Session::Outcome::Refusal::NoFrameDecodes)
        showError(
            QString::fromLatin1(kVideoNotPlayable).arg(QString::fromLatin1(Media::kNoFrameDecodes), file));
    else
        return false;
    return true;
}

// Entry checks, then the picture or the video branch; the guard is armed before any other check,
// so a press that ends in "No File" counts too.
void Kelvane::StartVideo_click()
{
    if (m_startGuardTimer.isActive())
        return;
    m_startGuardTimer.start();

    // A choice still opening is what the operator means to start: the press waits for it, and
    // the file chosen before never plays in its place.
    if (m_opener->busy() && !showingMedia()) {
        holdStart();
        return;
    }

    if (m_filePath.isEmpty()) {
        showError(QString::fromLatin1(KelvaneText::kNoFile));
        return;
    }

    // "Stop" ends whatever picture or video is on, whichever file is chosen now.
    if (showingMedia())
        stopMediaOutput();
    else if (m_isPicture)
        startPictureOutput();
    else
        startVideoOutput();
}

// Checked before anything is sent: a refused start leaves the panel and the window idle.
void Kelvane::startVideoOutput()
{
    // Read once; changing them during playback does not reach the running thread.
    Session::VideoRequest request;
    request.file = m_filePath;
    request.loop = ui.loopcheckBox->isChecked();
    request.fit = panelFit();
    if (!readFrameRate(request.fps)) {
        showError(
            QString::fromLatin1(KelvaneText::kBadFrameRate).arg(QLatin1String(InputRules::kFrameRate.words)));
        return;
    }
    // A file played before is opened again as at its choice, off the GUI thread, and starts once
    // open; nothing is sent before.
    if (!m_openedVideo || !m_openedVideo->isOpen() || m_openedVideo->request().file != m_filePath) {
        m_opener->open(request);
        holdStart();
        return;
    }
    // The open of the choice, its first frames decoded already: the output start goes out at
    // once and the first frame as the board's pause ends.
    Session::OpenedVideo video = std::move(*m_openedVideo);
    m_openedVideo.reset();
    video.setFit(request.fit);
    video.setRate(request.fps, request.loop);
    const Session::Outcome started = m_session->startVideo(std::move(video));
    if (!videoRefused(started, m_filePath))
        accepted(started);
}

void Kelvane::stopMediaOutput()
{
    accepted(m_session->stop());
}

void Kelvane::handleFrame(QImage frame)
{
    // The frame is the panel's own image: shown as it is, drawn to the area's size when the
    // window paints.
    // Handed out only for the playback that is current.
    Session::PanelContent shows;
    shows.kind = Session::PanelContent::Kind::Video;
    shows.playbackId = m_session->panel().playbackId;
    showInPreview(frame, shows);
    // Shown: the playback may hand out another preview. Images it did not hand out are ignored.
    m_session->releasePreview(frame);
}

// The end of the file without loop play: the session has ended the output. The pattern buttons stay
// disabled until the next "Start" and "Stop".
void Kelvane::changeVideoState()
{
    m_patternsHeld = true;
    followSession();
}
