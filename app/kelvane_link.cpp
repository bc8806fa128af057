// How the window keeps what it shows true to the session: the captions, enabled states and status
// line follow the session's state, and every outcome that is not taken becomes one box.

#include "kelvane.h"

#include "kelvane_texts.h"
#include "log_manager.h"
#include "lut_file.h"
#include "panel_fit.h"
#include "panel_preview.h"
#include "panel_session.h"
#include "pattern_panel.h"
#include "status_line.h"

#include <QFileInfo>

namespace {

// The patterns the two buttons show, as the session names them.
QString patternText(Patterns::Kind kind)
{
    Patterns::Pattern p;
    p.kind = kind;
    return Patterns::toText(p);
}

} // namespace

bool Kelvane::showingMedia() const
{
    const Session::PanelContent::Kind kind = m_session->panel().kind;
    return kind == Session::PanelContent::Kind::Picture ||
           (kind == Session::PanelContent::Kind::Video && !playingPattern());
}

bool Kelvane::playingPattern() const
{
    const Session::PanelContent &panel = m_session->panel();
    return panel.kind == Session::PanelContent::Kind::Video && !panel.pattern.isEmpty();
}

void Kelvane::followSession()
{
    using namespace KelvaneText;
    using Kind = Session::PanelContent::Kind;
    const Session::PanelContent &panel = m_session->panel();
    ui.openButton->setText(QString::fromLatin1(m_session->link().isOpen() ? kCloseCaption : kOpenCaption));
    // Anything else on the panel, or nothing, ends the pattern panel's output and its sweep.
    const bool played = playingPattern();
    if (panel.kind != Kind::Pattern && !played && m_patternPanel->outputOn())
        endPanelPattern();
    if (panel.kind != Kind::Idle)
        m_patternsHeld = false;

    // A button's caption says its own pattern is on; the pattern panel's output is its own.
    const bool buttons = panel.kind == Kind::Pattern && !m_patternPanel->outputOn();
    const bool white = buttons && panel.pattern == patternText(Patterns::Kind::White);
    const bool checker = buttons && panel.pattern == patternText(Patterns::Kind::Checker10);
    ui.pushButton_brightness->setText(QString::fromLatin1(white ? kAllOff : kAllOn));
    ui.pushButton_chessboard->setText(QString::fromLatin1(checker ? kCheckerOff : kCheckerOn));
    const bool media = showingMedia();
    ui.startButton->setText(QString::fromLatin1(media ? kStop : kStart));

    // A pattern on (still or played): the four output controls wait; a picture or video: "Set" and
    // the patterns wait.
    setOutputControlsEnabled(panel.kind != Kind::Pattern && !played);
    if (media)
        ui.sendButton->setEnabled(false);
    ui.pushButton_brightness->setEnabled(!media && !m_patternsHeld);
    ui.pushButton_chessboard->setEnabled(!media && !m_patternsHeld);
    updatePanelOutputAllowed();
    followSequenceRun();
    updateStatusLine();
    updatePreviewState();
}

void Kelvane::showInPreview(const cv::Mat &panel, const Session::PanelContent &shows)
{
    *m_previewShows = shows;
    m_preview->setImage(panel);
    updatePreviewState();
}

void Kelvane::showInPreview(const QImage &panel, const Session::PanelContent &shows)
{
    *m_previewShows = shows;
    m_preview->setImage(panel);
    updatePreviewState();
}

// The preview is on the panel only while a board is open and its image is of what the session
// says the board last took: the same pattern, the same picture in the same fit, a frame of the
// playback that runs. A chosen file, an idle panel, the last frame after a stop or an end, and
// anything after a loss are not.
bool Kelvane::previewOnPanel() const
{
    using Kind = Session::PanelContent::Kind;
    const Session::PanelContent &panel = m_session->panel();
    if (!m_session->link().isOpen() || m_preview->image().isNull() || panel.kind != m_previewShows->kind)
        return false;
    switch (panel.kind) {
    case Kind::Pattern:
        return !panel.pattern.isEmpty() && panel.pattern == m_previewShows->pattern;
    case Kind::Picture:
        return panel.file == m_previewShows->file && panel.fit == m_previewShows->fit;
    case Kind::Video:
        return panel.playbackId == m_previewShows->playbackId;
    case Kind::Idle:
        break;
    }
    return false;
}

void Kelvane::updatePreviewState()
{
    m_preview->setOnPanel(previewOnPanel());
}

QString Kelvane::writeFailureMessage(const Session::Outcome &outcome)
{
    return QString::fromLatin1(KelvaneText::kWriteFailed)
        .arg(Session::packetName(outcome.packet),
             QString::fromLatin1(writeFailureText(outcome.cause.failure)));
}

void Kelvane::sayLinkClosed(const char *text, const QString &detail, const QString &tail)
{
    showError(QString::fromLatin1(text).arg(m_session->link().serial, detail) + tail);
}

bool Kelvane::accepted(const Session::Outcome &outcome, const QString &more)
{
    if (outcome.taken())
        return true;
    // Before the box: its event loop must not run the next item of a sweep.
    m_sweep.stop();
    if (outcome.kind != Session::Outcome::Kind::LinkFailure) {
        showError(outcome.words);
        return false;
    }
    const QString tail = more.isEmpty() ? QString() : QLatin1Char(' ') + more;
    if (!outcome.linkClosed)
        showError(writeFailureMessage(outcome) + tail);
    else if (m_session->link().kind == Session::LinkState::Kind::TimedOut)
        sayLinkClosed(KelvaneText::kLinkTimedOut,
                      QStringLiteral("the %1 packet").arg(Session::packetName(outcome.packet)), tail);
    else
        sayLinkClosed(KelvaneText::kBoardLost, writeFailureMessage(outcome) + tail);
    return false;
}

void Kelvane::playbackEnded(const Session::Outcome &outcome)
{
    using namespace KelvaneText;
    // A run's playback ends in the run: its outcome says how, in one box at the run's end.
    if (m_runner)
        return;
    if (outcome.frame > 0) {
        // The board stopped taking frames: the session has closed the link.
        if (outcome.cause.failure == WriteFailure::TimedOut)
            sayLinkClosed(kLinkTimedOut, QString::fromLatin1(kFrameNumber).arg(outcome.frame));
        else
            sayLinkClosed(kBoardLost, QString::fromLatin1(kPlaybackLost)
                                          .arg(outcome.frame)
                                          .arg(QString::fromLatin1(writeFailureText(outcome.cause.failure))));
        return;
    }
    changeVideoState();
    accepted(outcome);
}

StatusLine::Panel Kelvane::panelContent() const
{
    switch (m_session->panel().kind) {
    case Session::PanelContent::Kind::Pattern:
        return StatusLine::Panel::Pattern;
    case Session::PanelContent::Kind::Picture:
        return StatusLine::Panel::Picture;
    case Session::PanelContent::Kind::Video:
        return playingPattern() ? StatusLine::Panel::Pattern : StatusLine::Panel::Video;
    case Session::PanelContent::Kind::Idle:
        break;
    }
    return StatusLine::Panel::Idle;
}

void Kelvane::updateStatusLine()
{
    const Session::LinkState &link = m_session->link();
    StatusLine::State state;
    switch (link.kind) {
    case Session::LinkState::Kind::Open:
        state.board = StatusLine::Board::Open;
        break;
    case Session::LinkState::Kind::Lost:
        state.board = StatusLine::Board::Lost;
        break;
    case Session::LinkState::Kind::TimedOut:
        state.board = StatusLine::Board::TimedOut;
        break;
    case Session::LinkState::Kind::Closed:
        break;
    }
    state.serial = link.serial;
    // With no board open nothing reaches a panel, whatever runs (a playback then only previews).
    state.panel = link.isOpen() ? panelContent() : StatusLine::Panel::Idle;

    const Session::PanelContent &panel = m_session->panel();
    if (panel.kind == Session::PanelContent::Kind::Video) {
        const Session::PlaybackCount count = m_session->playback();
        // The rate over the last full measuring span, so that a tick's jitter does not show.
        if (!m_rateClock.isValid() || m_rateId != panel.playbackId) {
            m_rateId = panel.playbackId;
            m_rateClock.start();
            m_rateSent = count.taken;
            m_deliveredFps = 0;
        } else if (m_rateClock.elapsed() >= kRateSpan.count()) {
            m_deliveredFps = double(count.taken - m_rateSent) * 1000.0 / double(m_rateClock.restart());
            m_rateSent = count.taken;
        }
        state.streaming = true;
        state.rateNote = clipRateNote(panel.clipFps, panel.fps);
        state.framesPerSecond = m_deliveredFps;
        state.framesSent = count.taken;
        state.decoderThreads = count.decoderThreads;
        state.decoderThreadsAtOpen = count.decoderThreadsAtOpen;
        state.failedWrites = count.failed;
    }
    // What is on the panel by name, and the checksum of the frame the board last took for it.
    if (state.panel != StatusLine::Panel::Idle) {
        const QString file = QFileInfo(panel.file).fileName();
        switch (panel.kind) {
        case Session::PanelContent::Kind::Pattern:
            state.content = panel.pattern;
            break;
        case Session::PanelContent::Kind::Picture:
            state.content = QStringLiteral("%1 (%2)").arg(file, Media::panelFitName(panel.fit));
            break;
        case Session::PanelContent::Kind::Video:
            // A played pattern by its text form, a video by its file.
            state.content = QStringLiteral("%1 frame %2")
                                .arg(panel.pattern.isEmpty() ? file : panel.pattern)
                                .arg(m_session->playback().taken);
            break;
        case Session::PanelContent::Kind::Idle:
            break;
        }
        if (panel.crc32 != 0)
            state.crc32 = panel.crc32;
    }
    if (m_lut)
        state.lut = Measure::lutLabel(*m_lut);
    state.logProblem = LogManager::instance()->fileProblem();
    m_statusLine->setState(state);
    followPanelPlayback();
}
