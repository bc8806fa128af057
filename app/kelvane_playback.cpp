// Video playback control: the video choice, the video branch of startButton, the preview and the
// end of playback. At most one playback thread exists, and it is stopped and deleted before any
// other output starts or ends.

#include "kelvane.h"

#include "device_packet.h"
#include "file_chooser.h"
#include "frame_source.h"
#include "kelvane_texts.h"
#include "panel_fit.h"
#include "panel_preview.h"
#include "videothread.h"

#include <QDir>

#include <memory>

namespace {

const char *const kOpenVideoCaption = "Open Video File";
// The described filter stays first, so it is the one the dialog starts with.
const char *const kVideoFilter = "MP4 Files (*.mp4);;All videos (*.mp4 *.mov *.mkv *.avi *.webm *.m4v)";
const char *const kVideoNotOpened = "Unable to open video file:\n%1";
// %1: why (Media::kNoFrameDecodes), %2: the file.
const char *const kVideoNotPlayable = "Unable to play video file: %1.\n%2";

// GUI thread only.
quint64 nextPlaybackId()
{
    static quint64 last = 0;
    return ++last;
}

} // namespace

// Only remembers the file; it is opened when "Start" is pressed.
void Kelvane::FindVideo_click()
{
    const QString path = FileChooser::getOpenFileName(this, QString::fromLatin1(kOpenVideoCaption),
                                                      lastFolder(), QString::fromLatin1(kVideoFilter));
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

    // Every accepted press ends or replaces what is on the panel, so a thread left running (a
    // picture chosen during playback, say) is stopped first, whichever branch follows.
    stopPlayback();

    if (!m_isPicture) {
        if (ui.startButton->text() == QLatin1String(KelvaneText::kStart))
            startVideoOutput();
        else
            stopVideoOutput();
        return;
    }

    if (ui.startButton->text() == QLatin1String(KelvaneText::kStart))
        startPictureOutput();
    else
        stopPictureOutput();
}

// Checked before anything is sent: a refused start leaves the panel and the window idle.
void Kelvane::startVideoOutput()
{
    // Read once; changing them during playback does not reach the running thread.
    int fps = 0;
    const bool loop = ui.loopcheckBox->isChecked();
    if (!readFrameRate(fps)) {
        showError(QString::fromLatin1(KelvaneText::kBadFrameRate));
        return;
    }

    // The file is opened here, on the GUI thread.
    auto thread = std::make_unique<VideoThread>(m_filePath, fps, loop);
    if (!thread->opened()) {
        thread.reset();
        showError(QString::fromLatin1(kVideoNotOpened).arg(QDir::toNativeSeparators(m_filePath)));
        return;
    }
    if (thread->openOutcome() == Media::OpenOutcome::NoFrameDecodes) {
        thread.reset();
        showError(
            QString::fromLatin1(kVideoNotPlayable)
                .arg(QString::fromLatin1(Media::kNoFrameDecodes), QDir::toNativeSeparators(m_filePath)));
        return;
    }

    if (!startOutput())
        return;

    m_videoThread = thread.release();
    m_playbackId = nextPlaybackId();
    // Both signals arrive queued and may still be on their way after their thread is gone; the id
    // keeps a late frameStop from ending the next playback. Connected before the start, so that
    // even the first frame and an early end reach the window.
    const quint64 id = m_playbackId;
    connect(m_videoThread, &VideoThread::frameReady, this, [this, id](QImage frame) {
        if (id == m_playbackId)
            handleFrame(std::move(frame));
    });
    connect(m_videoThread, &VideoThread::frameStop, this, [this, id] {
        if (id == m_playbackId)
            changeVideoState();
    });
    connect(m_videoThread, &VideoThread::linkFailed, this, [this, id](qint64 frame, WriteFailure failure) {
        if (id != m_playbackId)
            return;
        using namespace KelvaneText;
        if (failure == WriteFailure::TimedOut)
            closeLostLink(StatusLine::Board::TimedOut, kLinkTimedOut,
                          QString::fromLatin1(kFrameNumber).arg(frame));
        else
            boardLost(QString::fromLatin1(kPlaybackLost)
                          .arg(frame)
                          .arg(QString::fromLatin1(writeFailureText(failure))));
    });
    m_videoThread->setFit(panelFit());
    m_videoThread->start();

    ui.startButton->setText(QString::fromLatin1(KelvaneText::kStop));
    ui.sendButton->setEnabled(false);
    ui.pushButton_brightness->setEnabled(false);
    ui.pushButton_chessboard->setEnabled(false);
}

// The thread, if any, is already gone (StartVideo_click stops it first).
void Kelvane::stopVideoOutput()
{
    if (!writeStep(DevicePacket::outputStop()))
        return;
    ui.startButton->setText(QString::fromLatin1(KelvaneText::kStart));
    ui.sendButton->setEnabled(true);
    ui.pushButton_brightness->setEnabled(true);
    ui.pushButton_chessboard->setEnabled(true);
}

void Kelvane::handleFrame(QImage frame)
{
    // The frame is the panel's own image: shown as it is, drawn to the area's size when the
    // window paints.
    m_preview->setImage(frame);
    // Shown: the thread may hand out another preview. Images it did not hand out are ignored.
    if (m_videoThread)
        m_videoThread->releasePreview(frame);
}

// The end of the file without loop play. The pattern buttons stay disabled until the next "Start"
// and "Stop".
void Kelvane::changeVideoState()
{
    stopPlayback();
    ui.startButton->setText(QString::fromLatin1(KelvaneText::kStart));
    ui.sendButton->setEnabled(true);
    writeStep(DevicePacket::outputStop());
}

void Kelvane::stopPlayback()
{
    if (!m_videoThread)
        return;
    m_playbackId = 0;
    m_videoThread->stop();
    disconnect(m_videoThread, nullptr, this, nullptr);
    // The destructor waits until run() has returned; nothing is written after that.
    delete m_videoThread;
    m_videoThread = nullptr;
}
