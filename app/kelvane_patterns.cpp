// Test patterns: each button toggles its pattern, and its caption is its state.

#include "kelvane.h"

#include "input_rules.h"
#include "kelvane_texts.h"
#include "panel_preview.h"
#include "panel_session.h"
#include "pattern_panel.h"
#include "settings_keys.h"

#include <render.h>

#include <QEvent>
#include <QShortcut>

using namespace KelvaneText;

namespace {

const char *const kPatternsCaption = "Patterns";
// Opens the pattern window from anywhere in the main window.
const QKeyCombination kPatternsShortcut(Qt::ControlModifier, Qt::Key_P);

} // namespace

// Shared by both patterns: on, the button's own output start and its frame (the bare pattern is
// the button's frame); off, output stop. The captions follow the session, which changes only once
// the board took the whole sequence; the two patterns exclude each other, since the panel shows
// one frame.
void Kelvane::togglePattern(QPushButton *button, const char *onCaption, Patterns::Kind shown)
{
    if (!m_session->link().isOpen()) {
        showError(QString::fromLatin1(kDeviceNotConnected));
        return;
    }
    if (button->text() != QLatin1String(onCaption)) {
        accepted(m_session->stop());
        return;
    }
    Patterns::Pattern onPanel;
    onPanel.kind = shown;
    if (!accepted(m_session->showPattern(onPanel, Session::PanelSession::StillStart::Always)))
        return;
    // The new frame replaced the pattern panel's, if it was on.
    endPanelPattern();
    followSession();
    previewPattern(onPanel);
}

void Kelvane::fullbrightness()
{
    togglePattern(ui.pushButton_brightness, kAllOn, Patterns::Kind::White);
}

void Kelvane::Chessboard()
{
    togglePattern(ui.pushButton_chessboard, kCheckerOn, Patterns::Kind::Checker10);
}

void Kelvane::setOutputControlsEnabled(bool enabled)
{
    ui.sendButton->setEnabled(enabled);
    ui.pushButton_OpenFile_jpg->setEnabled(enabled);
    ui.pushButton_OpenFile_mp4->setEnabled(enabled);
    ui.startButton->setEnabled(enabled);
}

// The "Patterns" button sits under the two pattern buttons and looks like them; the panel's output
// button follows "All ON"'s enabled state, so that the output rules hold for it too.
void Kelvane::setUpPatternPanel()
{
    addPanelButton(kPatternsCaption, QStringLiteral("pushButton_patterns"),
                   tr("Opens the pattern window: gray levels, ramps, steps, lines, windows, geometry, "
                      "sweeps, temporal patterns (Ctrl+P). Sends nothing by itself."),
                   &Kelvane::openPatternPanel);
    connect(new QShortcut(QKeySequence(kPatternsShortcut), this), &QShortcut::activated, this,
            &Kelvane::openPatternPanel);

    m_patternPanel = new PatternPanel(m_sweep, this);
    const QString stored = m_settings.value(QLatin1String(SettingsKeys::kPattern)).toString();
    if (!stored.isEmpty()) {
        m_patternPanel->setText(stored); // a wrong stored text shows its error in the panel
        m_patternPanelUsed = true;
    }
    connect(m_patternPanel, &PatternPanel::patternChanged, this, &Kelvane::panelPatternChanged);
    connect(m_patternPanel, &PatternPanel::outputToggled, this, &Kelvane::togglePanelPattern);
    connect(m_patternPanel, &PatternPanel::sweepRequested, this, &Kelvane::startSweep);
    connect(m_patternPanel, &PatternPanel::stopRequested, this, &Kelvane::stopPanel);
    connect(&m_sweep, &Patterns::Sweep::itemDue, this, [this](int, const Patterns::Pattern &pattern) {
        m_patternPanel->setText(Patterns::toText(pattern));
        // The preview follows the board: a level it did not take is never shown as on the panel.
        if (!showPanelPattern(pattern)) {
            m_sweep.stop();
            return;
        }
        previewPattern(pattern);
    });
    m_patternFrameTimer.setSingleShot(true);
    connect(&m_patternFrameTimer, &QTimer::timeout, this, &Kelvane::sendPendingPatternFrame);
    ui.pushButton_brightness->installEventFilter(this);
}

bool Kelvane::eventFilter(QObject *watched, QEvent *event)
{
    if (m_patternPanel && watched == ui.pushButton_brightness && event->type() == QEvent::EnabledChange)
        updatePanelOutputAllowed();
    return QMainWindow::eventFilter(watched, event);
}

void Kelvane::updatePanelOutputAllowed()
{
    // "Pattern OFF" must stay within reach while the panel's own pattern plays as video frames.
    m_patternPanel->setOutputAllowed(ui.pushButton_brightness->isEnabled() || playingPattern());
}

void Kelvane::followPanelPlayback()
{
    const bool playing = playingPattern();
    if (!playing && !m_patternPanel->playing())
        return;
    const quint64 frames = m_session->playback().taken;
    if (playing) {
        const Session::PanelContent &panel = m_session->panel();
        m_playedPattern = panel.pattern;
        m_playedFps = panel.fps;
        m_patternPanel->setPlaying(true, tr("Playing %1 at %2 fps: %3 frames, %4 fps delivered.")
                                             .arg(m_playedPattern)
                                             .arg(m_playedFps)
                                             .arg(frames)
                                             .arg(m_deliveredFps, 0, 'f', 1));
    } else {
        m_patternPanel->setPlaying(false, tr("Stopped %1 after %2 frames.").arg(m_playedPattern).arg(frames));
    }
}

void Kelvane::stopPanel()
{
    if (m_sweep.running()) {
        m_sweep.stop();
        return;
    }
    if (playingPattern()) {
        m_pendingPatternFrame.reset();
        accepted(m_session->stop());
    }
}

void Kelvane::openPatternPanel()
{
    m_patternPanelUsed = true;
    showPanel(m_patternPanel, m_patternPanel->size());
    previewPattern(m_patternPanel->current());
}

void Kelvane::previewPattern(const Patterns::Pattern &pattern)
{
    // While a picture, a video or a played pattern is on the panel the preview keeps showing the
    // frames the board takes.
    if (showingMedia() || playingPattern())
        return;
    Session::PanelContent shows;
    shows.kind = Session::PanelContent::Kind::Pattern;
    shows.pattern = Patterns::toText(pattern);
    showInPreview(Patterns::render(pattern), shows);
}

void Kelvane::panelPatternChanged(const Patterns::Pattern &pattern)
{
    previewPattern(pattern);
    if (!m_patternPanel->outputOn() || !m_session->link().isOpen() || m_sweep.running())
        return;
    m_pendingPatternFrame = pattern;
    if (!m_patternFrameTimer.isActive())
        m_patternFrameTimer.start(0);
}

void Kelvane::sendPendingPatternFrame()
{
    if (!m_pendingPatternFrame)
        return;
    const Patterns::Pattern pattern = *m_pendingPatternFrame;
    m_pendingPatternFrame.reset();
    // A still after a played pattern was not previewed while the old one played.
    if (m_patternPanel->outputOn() && m_session->link().isOpen() && !m_sweep.running() &&
        showPanelPattern(pattern))
        previewPattern(pattern);
}

// As "All ON": no board, a box; on, output start, the pause, the frame; off, output stop. The
// caption changes only once the board took the sequence.
void Kelvane::togglePanelPattern()
{
    if (!m_session->link().isOpen()) {
        showError(QString::fromLatin1(kDeviceNotConnected));
        return;
    }
    if (!m_patternPanel->outputOn()) {
        showPanelPattern(m_patternPanel->current());
        return;
    }
    m_sweep.stop();
    m_pendingPatternFrame.reset();
    accepted(m_session->stop());
}

bool Kelvane::showPanelPattern(const Patterns::Pattern &pattern)
{
    if (Patterns::isTemporal(pattern)) {
        // Played as a video is: the FPS field's rate, read once; output start, then frame n of
        // the rule as the n-th frame the board takes, until it is stopped.
        int fps = 0;
        if (!readFrameRate(fps)) {
            showError(QString::fromLatin1(kBadFrameRate).arg(QLatin1String(InputRules::kFrameRate.words)));
            return false;
        }
        if (!accepted(m_session->playPattern(pattern, fps)))
            return false;
    } else {
        // Not on yet: its own output start, unless a sweep began the output for it.
        const auto start = m_patternPanel->outputOn() ? Session::PanelSession::StillStart::IfIdle
                                                      : Session::PanelSession::StillStart::Always;
        if (!accepted(m_session->showPattern(pattern, start)))
            return false;
    }
    // A change between a played and a still pattern passes through an idle panel, which turned
    // the caption back: the panel's pattern is on all the same.
    if (!m_patternPanel->outputOn()) {
        m_patternPanel->setOutputOn(true);
        followSession();
    }
    return true;
}

// The output start goes out before the sweep's clock starts, so that the first item keeps its
// whole dwell.
void Kelvane::startSweep(const QList<Patterns::Pattern> &items, std::chrono::milliseconds dwell, int repeats)
{
    if (!m_session->link().isOpen()) {
        showError(QString::fromLatin1(kDeviceNotConnected));
        return;
    }
    m_pendingPatternFrame.reset();
    // A played pattern ends first, so that the sweep's own output start is the one it waits for.
    if ((!m_patternPanel->outputOn() || playingPattern()) &&
        !accepted(m_session->beginStills(Session::PanelSession::StillStart::Always)))
        return;
    m_sweep.start(items, dwell, repeats);
}

void Kelvane::endPanelPattern()
{
    m_sweep.stop();
    m_pendingPatternFrame.reset();
    m_patternPanel->setOutputOn(false);
}
