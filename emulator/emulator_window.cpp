#include "emulator_window.h"

#include "board_server.h"

#include <device_packet.h>
#include <render.h>

#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace emulator {

namespace {

using namespace std::chrono_literals;

constexpr int kPanelScale = 2;
// A narrow window shows the panel down to 1 / kNarrowShrink of its size.
constexpr int kNarrowShrink = 2;
constexpr auto kRefreshPeriod = 33ms;
// The least of the figures shown under the panel in a narrow window.
constexpr int kNarrowFiguresHeight = 120;
// Room left around the window for the window manager's frame.
const QSize kScreenMargin{16, 48};
const char *const kNone = "—";
const char *const kVoltageNames[7] = {"Vss", "Vdd", "Voff", "Von", "Voff (2)", "Von (2)", "word 6"};

QString hex(quint64 v, int digits)
{
    return QStringLiteral("%1").arg(v, digits, 16, QLatin1Char('0')).toUpper();
}

QString volts(double v)
{
    return QString::number(v, 'f', 3) + QStringLiteral(" V");
}

QString bytesText(double b)
{
    if (b >= 1e6)
        return QString::number(b / 1e6, 'f', 2) + QStringLiteral(" MB");
    if (b >= 1e3)
        return QString::number(b / 1e3, 'f', 1) + QStringLiteral(" kB");
    return QString::number(b, 'f', 0) + QStringLiteral(" B");
}

QString faultText(const Fault &f)
{
    switch (f.kind) {
    case Fault::Stall:
        return QStringLiteral("stall");
    case Fault::Slow:
        return QStringLiteral("slow, %1 B/s").arg(f.bytesPerSecond);
    case Fault::DisconnectAfter:
        return QStringLiteral("disconnect after %1 packets").arg(f.packets);
    case Fault::None:
        break;
    }
    return QStringLiteral("none");
}

} // namespace

PanelView::PanelView(QWidget *parent) : QWidget(parent)
{
    // Twice the panel's size where the screen has room, down to one screen pixel per panel pixel;
    // in a narrow window (a small screen, where the tool's own preview shows the frame 1:1) down
    // to half, smoothed.
    setMinimumSize(DevicePacket::kFrameSide / kNarrowShrink, DevicePacket::kFrameSide / kNarrowShrink);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize PanelView::sizeHint() const
{
    return {DevicePacket::kFrameSide * kPanelScale, DevicePacket::kFrameSide * kPanelScale};
}

QRect PanelView::panelRect() const
{
    const int side = std::min(width(), height());
    return {(width() - side) / 2, (height() - side) / 2, side, side};
}

void PanelView::setFrame(const QImage &frame, bool outputOn)
{
    m_frame = frame; // shared until the session writes the next frame
    m_outputOn = outputOn;
    update();
}

void PanelView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const QRect panel = panelRect(); // square: the panel's pixels stay square
    p.fillRect(panel, Qt::black);
    // No smoothing at the panel's size or above: at twice the size one panel pixel is a 2 x 2
    // block. Below it a reduction is averaged, so that fine lines do not turn into moire.
    p.setRenderHint(QPainter::SmoothPixmapTransform, panel.width() < DevicePacket::kFrameSide);
    if (!m_frame.isNull())
        p.drawImage(panel, m_frame);
    if (!m_outputOn) {
        p.fillRect(panel, QColor(0, 0, 0, 150));
        p.setPen(Qt::white);
        p.drawText(panel.adjusted(8, 8, -8, -8), Qt::AlignTop | Qt::AlignLeft, tr("output off"));
    }
}

EmulatorWindow::EmulatorWindow(BoardServer &server, QWidget *parent) : QWidget(parent), m_server(server)
{
    setWindowTitle(tr("Vexora board emulator — %1").arg(server.options().serial));
    auto *layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_layout = layout;
    m_panel = new PanelView(this);
    layout->addWidget(m_panel, 1);

    // The figures scroll, so that the window fits a small screen.
    auto *scroll = new QScrollArea(this);
    m_scroll = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *figures = new QWidget(scroll);
    auto *side = new QVBoxLayout(figures);
    side->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(figures);
    layout->addWidget(scroll, 0);
    auto group = [&](const QString &title) {
        auto *box = new QGroupBox(title, figures);
        auto *form = new QFormLayout(box);
        side->addWidget(box);
        return form;
    };

    QFormLayout *link = group(tr("Link"));
    addRow(link, tr("Serial"))->setText(server.options().serial);
    addRow(link, tr("Socket"))->setText(server.socketPath());
    addRow(link, tr("Fault"))->setText(faultText(server.options().fault));
    addRow(link, tr("Recording"))
        ->setText(server.options().recordDir.isEmpty() ? tr("off") : server.options().recordDir);
    addRow(link, tr("Snapshots"))
        ->setText(server.options().snapshotDir.isEmpty() ? tr("off (Save panel: the working folder)")
                                                         : server.options().snapshotDir);
    m_link = addRow(link, tr("State"));
    m_notice = addRow(link, tr("Last event"));
    m_notice->setWordWrap(true);

    QFormLayout *panel = group(tr("Panel"));
    m_output = addRow(panel, tr("Output"));
    m_frameKind = addRow(panel, tr("Frame"));
    m_calibration = addRow(panel, tr("Calibration"));
    auto *save = new QPushButton(tr("Save panel"), figures);
    save->setObjectName(QLatin1String(kSavePanelButton));
    save->setShortcut(QKeySequence(QKeySequence::Save));
    save->setToolTip(tr("Saves the frame the panel shows as an 8-bit gray PNG, pixel for pixel (%1).")
                         .arg(QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText)));
    connect(save, &QPushButton::clicked, this, [this] {
        QString error;
        const QString path = m_server.saveSnapshot(&error);
        m_notice->setText(path.isEmpty() ? error : tr("saved %1").arg(QDir::toNativeSeparators(path)));
    });
    panel->addRow(save);

    QFormLayout *voltages = group(tr("Voltage table"));
    for (int k = 0; k < 7; ++k)
        m_voltage[size_t(k)] = addRow(voltages, QLatin1String(kVoltageNames[k]));
    for (int t = 0; t < 3; ++t)
        m_table[size_t(t)] = addRow(voltages, tr("Table %1 Vh / Vl").arg(t + 1));

    QFormLayout *timing = group(tr("Timing"));
    m_fpsSet = addRow(timing, tr("Frame rate"));
    m_timingWords = addRow(timing, tr("Words"));
    m_timingWords->setWordWrap(true);

    QFormLayout *counters = group(tr("Counters"));
    for (size_t i = 0; i < DevicePacket::kCommands.size(); ++i) {
        const auto &c = DevicePacket::kCommands[i];
        m_packets[i] =
            addRow(counters, QStringLiteral("%1 %2").arg(hex(c.command, 2), QLatin1String(c.name)));
    }
    const DevicePacket::FramingError kinds[4] = {
        DevicePacket::FramingError::Garbage, DevicePacket::FramingError::UnknownCommand,
        DevicePacket::FramingError::BadEnd, DevicePacket::FramingError::Truncated};
    for (const auto kind : kinds)
        m_errors[size_t(kind)] = addRow(counters, QLatin1String(DevicePacket::framingErrorName(kind)));
    m_fpsMeasured = addRow(counters, tr("Video frames/s, this run"));
    m_interval = addRow(counters, tr("Interval p50 / p99, this run"));
    m_rate = addRow(counters, tr("Bytes/s"));
    m_totalBytes = addRow(counters, tr("Bytes in all"));
    side->addStretch();

    connect(&server, &BoardServer::notice, m_notice, &QLabel::setText);
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &EmulatorWindow::refresh);
    m_timer->start(kRefreshPeriod);
    refresh();

    // Side by side the column keeps its width and scrolls only up and down; narrower than that,
    // the figures go under the panel.
    m_columnWidth = figures->sizeHint().width() + scroll->verticalScrollBar()->sizeHint().width();
    const QMargins margins = layout->contentsMargins();
    m_sideBySideWidth =
        DevicePacket::kFrameSide + layout->spacing() + m_columnWidth + margins.left() + margins.right();
    arrange(false);
    // Not the layout's: side by side needs more, but a narrower window stacks.
    setMinimumSize(minimumSizeHint());
    fitToScreen();
}

void EmulatorWindow::arrange(bool narrow)
{
    m_narrow = narrow;
    m_layout->setDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_layout->setStretchFactor(m_panel, narrow ? 0 : 1);
    m_layout->setStretchFactor(m_scroll, narrow ? 1 : 0);
    m_scroll->setHorizontalScrollBarPolicy(narrow ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    m_scroll->setMinimumWidth(narrow ? 0 : m_columnWidth);
    if (!narrow)
        m_panel->setMaximumHeight(QWIDGETSIZE_MAX);
}

void EmulatorWindow::resizeEvent(QResizeEvent *event)
{
    const bool narrow = width() < m_sideBySideWidth;
    if (narrow != m_narrow)
        arrange(narrow);
    if (narrow) {
        // The panel as wide as the window, and square; the figures get the rest.
        const QMargins margins = m_layout->contentsMargins();
        const int side = std::max(
            DevicePacket::kFrameSide / kNarrowShrink,
            std::min(width() - margins.left() - margins.right(), DevicePacket::kFrameSide * kPanelScale));
        m_panel->setMaximumHeight(side);
    }
    QWidget::resizeEvent(event);
}

QSize EmulatorWindow::minimumSizeHint() const
{
    // Whatever the arrangement now, the window may be made narrow: it then stacks.
    const QMargins margins = m_layout->contentsMargins();
    const int side = DevicePacket::kFrameSide / kNarrowShrink;
    return {side + margins.left() + margins.right(),
            side + kNarrowFiguresHeight + m_layout->spacing() + margins.top() + margins.bottom()};
}

void EmulatorWindow::fitToScreen()
{
    const QScreen *screen = this->screen();
    if (!screen)
        return;
    const QSize room = screen->availableGeometry().size() - kScreenMargin;
    resize(sizeHint().boundedTo(room).expandedTo(minimumSizeHint()));
}

QLabel *EmulatorWindow::addRow(QFormLayout *form, const QString &name)
{
    auto *value = new QLabel(QString::fromUtf8(kNone), form->parentWidget());
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(name, value);
    return value;
}

void EmulatorWindow::refresh()
{
    const BoardSession &session = m_server.session();
    const SessionStats s = session.stats(m_server.nowUs());

    // Rates move even when nothing arrives; the rest only when the session changed.
    m_link->setText(m_server.isConnected() ? tr("connected (%1 so far, %2 refused)")
                                                 .arg(m_server.connections())
                                                 .arg(m_server.refusedConnections())
                                           : tr("waiting for a connection"));
    // A rate needs two video frames of this run; still frames and settings have none.
    if (s.runFrames >= 2) {
        m_fpsMeasured->setText(QString::number(s.fps, 'f', 2));
        m_interval->setText(
            tr("%1 ms / %2 ms")
                .arg(QString::number(s.intervalP50Ms, 'f', 2), QString::number(s.intervalP99Ms, 'f', 2)));
    } else {
        m_fpsMeasured->setText(QString::fromUtf8(kNone));
        m_interval->setText(QString::fromUtf8(kNone));
    }
    m_rate->setText(bytesText(s.bytesPerSecond) + QStringLiteral("/s"));
    if (session.generation() == m_shownGeneration)
        return;
    m_shownGeneration = session.generation();

    const PanelState &panel = session.panel();
    if (s.frames != m_shownFrames || panel.outputOn != m_shownOutput) {
        m_shownFrames = s.frames;
        m_shownOutput = panel.outputOn;
        m_panel->setFrame(panel.frame, panel.outputOn);
    }
    m_output->setText(panel.outputOn ? tr("on") : tr("off"));
    m_frameKind->setText(panel.frameCommand < 0
                             ? QString::fromUtf8(kNone)
                             : (panel.frameCommand == DevicePacket::VideoFrame ? tr("video frame (00)")
                                                                               : tr("still frame (04)")) +
                                   tr(", crc32 %1").arg(Patterns::checksumText(panel.frameChecksum)));
    m_calibration->setText(panel.calibration ? QStringLiteral("%1 (word %2)")
                                                   .arg(QString::number(*panel.calibration, 'f', 2),
                                                        hex(panel.calibrationWord, 4))
                                             : QString::fromUtf8(kNone));
    if (panel.voltages) {
        const VoltageSettings &v = *panel.voltages;
        for (size_t k = 0; k < 7; ++k)
            m_voltage[k]->setText(QStringLiteral("%1 (%2)").arg(volts(v.volts[k]), hex(v.words[k], 4)));
        for (size_t t = 0; t < 3; ++t)
            m_table[t]->setText(QStringLiteral("%1 / %2%3")
                                    .arg(volts(v.tables[t].high), volts(v.tables[t].low),
                                         v.tables[t].linear ? QString() : tr(" (not a straight ramp)")));
    }
    if (panel.timing) {
        const TimingSettings &t = *panel.timing;
        m_fpsSet->setText(
            QStringLiteral("%1 fps%2")
                .arg(QString::number(t.fps, 'f', 2), t.consistent ? QString() : tr(" (words disagree)")));
        QStringList words;
        for (const auto w : t.words)
            words << QString::number(w);
        m_timingWords->setText(words.join(QStringLiteral(", ")));
    }
    for (size_t i = 0; i < DevicePacket::kCommands.size(); ++i)
        m_packets[i]->setText(QString::number(s.packets[DevicePacket::kCommands[i].command]));
    for (size_t i = 0; i < m_errors.size(); ++i)
        m_errors[i]->setText(QString::number(s.errors[i]));
    m_totalBytes->setText(bytesText(double(s.bytes)));
}

} // namespace emulator
