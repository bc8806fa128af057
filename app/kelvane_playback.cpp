// Video playback control: the video choice, the video branch of startButton, the preview and the
// end of playback. The session holds the playback; at most one runs, and it ends before any other
// output starts or ends.

#include "kelvane.h"

#include "file_chooser.h"
#include "file_kinds.h"
#include "frame_source.h"
#include "kelvane_texts.h"
#include "panel_preview.h"
#include "panel_session.h"

#include <QDir>

namespace {

const char *const kOpenVideoCaption = "Open Video File";
// The described filter stays first, so it is the one the dialog starts with.
const char *const kMp4Filter = "MP4 Files (*.mp4)";
const char *const kAllVideos = "All videos";
const char *const kVideoNotOpened = "Unable to open video file:\n%1";
// %1: why (Media::kNoFrameDecodes), %2: the file.
const char *const kVideoNotPlayable = "Unable to play video file: %1.\n%2";

} // namespace

// Only remembers the file; it is opened when "Start" is pressed.
void Kelvane::FindVideo_click()
{
    const QString path =
        FileChooser::getOpenFileName(this, QString::fromLatin1(kOpenVideoCaption), lastFolder(),
                                     QString::fromLatin1(kMp4Filter) + QStringLiteral(";;") +
                                         Media::videoFilter(QString::fromLatin1(kAllVideos)));
    if (!path.isEmpty())
        chooseVideo(path);
}

void Kelvane::chooseVideo(const QString &path)
{
    rememberFolder(path);
    // A running thread keeps its own file; the next press stops it before anything else.
    m_filePath = path;
    m_isPicture = false;
}

// Entry checks, then the picture or the video branch; the guard is armed before any other check,
// so a press that ends in "No File" counts too.
void Kelvane::StartVideo_click()
{
    if (m_startGuardTimer.isActive())
        return;
    m_startGuardTimer.start();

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
        showError(QString::fromLatin1(KelvaneText::kBadFrameRate));
        return;
    }
    // The file is opened before the output start, on the GUI thread; the first frame goes out as
    // the board's pause ends.
    const Session::Outcome started = m_session->startVideo(request);
    const QString file = QDir::toNativeSeparators(m_filePath);
    if (started.refusal == Session::Outcome::Refusal::VideoNotOpened)
        showError(QString::fromLatin1(kVideoNotOpened).arg(file));
    else if (started.refusal == Session::Outcome::Refusal::NoFrameDecodes)
        showError(
            QString::fromLatin1(kVideoNotPlayable).arg(QString::fromLatin1(Media::kNoFrameDecodes), file));
    else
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
