// Test patterns: each button toggles its pattern, and its caption is its state.

#include "kelvane.h"

#include "device_packet.h"
#include "kelvane_texts.h"
#include "panel_preview.h"
#include "pattern_frame.h"
#include "pattern_panel.h"
#include "port_manager.h"
#include "settings_keys.h"

#include <render.h>

#include "window_placement.h"

#include <QEvent>
#include <QScreen>
#include <QShortcut>

using namespace KelvaneText;

namespace {

const char *const kPatternsCaption = "Patterns";
// Opens the pattern window from anywhere in the main window.
const QKeyCombination kPatternsShortcut(Qt::ControlModifier, Qt::Key_P);

} // namespace

// Shared by both patterns. A caption changes only once the board took the whole sequence, so it
// always names what the panel shows; the two patterns exclude each other, since the panel shows
// one frame.
void Kelvane::togglePattern(QPushButton *button, const char *onCaption, const char *offCaption,
                            QByteArray (*frame)(), Patterns::Kind shown)
{
    if (!m_deviceOpen) {
        showError(QString::fromLatin1(kDeviceNotConnected));
        return;
    }
    if (button->text() == QLatin1String(onCaption)) {
        if (!startOutput())
            return;
        if (!writeStep(frame()))
            return;
        // The new frame replaced the other pattern on the panel.
        QPushButton *other =
            button == ui.pushButton_brightness ? ui.pushButton_chessboard : ui.pushButton_brightness;
        other->setText(QString::fromLatin1(other == ui.pushButton_brightness ? kAllOn : kCheckerOn));
        endPanelPattern();
        button->setText(QString::fromLatin1(offCaption));
        setOutputControlsEnabled(false);
        Patterns::Pattern onPanel;
        onPanel.kind = shown;
        previewPattern(onPanel);
    } else {
        if (!writeStep(DevicePacket::outputStop()))
            return;
        button->setText(QString::fromLatin1(onCaption));
        setOutputControlsEnabled(true);
    }
}

void Kelvane::fullbrightness()
{
    togglePattern(ui.pushButton_brightness, kAllOn, kAllOff, &DevicePacket::allWhiteFrame,
                  Patterns::Kind::White);
}

void Kelvane::Chessboard()
{
    togglePattern(ui.pushButton_chessboard, kCheckerOn, kCheckerOff, &DevicePacket::checkerFrame,
                  Patterns::Kind::Checker10);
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
    auto *open =
        new QPushButton(QString::fromLatin1(kPatternsCaption), ui.pushButton_chessboard->parentWidget());
    open->setObjectName(QStringLiteral("pushButton_patterns"));
    open->setMinimumSize(ui.pushButton_chessboard->minimumSize());
    open->setStyleSheet(ui.pushButton_chessboard->styleSheet());
    open->setToolTip(tr("Opens the pattern window: gray levels, ramps, steps, lines, windows, geometry, "
                        "sweeps (Ctrl+P). Sends nothing by itself."));
    ui.verticalLayout_2->addWidget(open);
    connect(open, &QPushButton::clicked, this, &Kelvane::openPatternPanel);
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
    connect(m_patternPanel, &PatternPanel::stopRequested, &m_sweep, &Patterns::Sweep::stop);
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
        m_patternPanel->setOutputAllowed(ui.pushButton_brightness->isEnabled());
    return QMainWindow::eventFilter(watched, event);
}

void Kelvane::openPatternPanel()
{
    m_patternPanelUsed = true;
    if (!m_patternPanel->isVisible()) {
        const QScreen *screen = this->screen();
        const QRect frame = WindowPlacement::beside(frameGeometry(), m_patternPanel->size(),
                                                    m_patternPanel->minimumSizeHint(),
                                                    screen ? screen->availableGeometry() : QRect());
        m_patternPanel->resize(frame.size());
        m_patternPanel->move(frame.topLeft());
    }
    m_patternPanel->show();
    m_patternPanel->raise();
    m_patternPanel->activateWindow();
    previewPattern(m_patternPanel->current());
}

void Kelvane::previewPattern(const Patterns::Pattern &pattern)
{
    // While a picture or a video is on the panel the preview keeps showing it.
    if (m_videoThread || ui.startButton->text() != QLatin1String(kStart))
        return;
    m_preview->setImage(Patterns::render(pattern));
}

void Kelvane::panelPatternChanged(const Patterns::Pattern &pattern)
{
    previewPattern(pattern);
    if (!m_patternPanel->outputOn() || !m_deviceOpen || m_sweep.running())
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
    if (m_patternPanel->outputOn() && m_deviceOpen && !m_sweep.running())
        showPanelPattern(pattern);
}

// As "All ON": no board, a box; on, output start, the pause, the frame; off, output stop. The
// caption changes only once the board took the sequence.
void Kelvane::togglePanelPattern()
{
    if (!m_deviceOpen) {
        showError(QString::fromLatin1(kDeviceNotConnected));
        return;
    }
    if (!m_patternPanel->outputOn()) {
        showPanelPattern(m_patternPanel->current());
        return;
    }
    m_sweep.stop();
    m_pendingPatternFrame.reset();
    if (!writeStep(DevicePacket::outputStop()))
        return;
    m_patternPanel->setOutputOn(false);
    setOutputControlsEnabled(true);
}

bool Kelvane::showPanelPattern(const Patterns::Pattern &pattern)
{
    const bool wasOn = m_patternPanel->outputOn();
    if (!wasOn && !m_patternStartSent && !startOutput())
        return false;
    m_patternStartSent = false;
    if (!writeStep(Media::patternFrame(pattern)))
        return false;
    if (!wasOn) {
        // The panel's pattern replaced whatever pattern was shown.
        ui.pushButton_brightness->setText(QString::fromLatin1(kAllOn));
        ui.pushButton_chessboard->setText(QString::fromLatin1(kCheckerOn));
        m_patternPanel->setOutputOn(true);
        setOutputControlsEnabled(false);
    }
    return true;
}

// The output start goes out before the sweep's clock starts, so that the first item keeps its
// whole dwell.
void Kelvane::startSweep(const QList<Patterns::Pattern> &items, std::chrono::milliseconds dwell, int repeats)
{
    if (!m_deviceOpen) {
        showError(QString::fromLatin1(kDeviceNotConnected));
        return;
    }
    m_pendingPatternFrame.reset();
    if (!m_patternPanel->outputOn()) {
        if (!startOutput())
            return;
        m_patternStartSent = true;
    }
    m_sweep.start(items, dwell, repeats);
}

void Kelvane::endPanelPattern()
{
    m_sweep.stop();
    m_pendingPatternFrame.reset();
    m_patternStartSent = false;
    m_patternPanel->setOutputOn(false);
}
