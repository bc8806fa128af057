// The "Measure" button, the measurement window it opens, and the gray LUT that window chooses: the
// session's panel step for every frame, named in the status line and the log.

#include "kelvane.h"

#include "measure_panel.h"
#include "pattern_panel.h"

#include <log_manager.h>
#include <lut_file.h>
#include <lut_step.h>
#include <panel_session.h>
#include <pattern.h>
#include <port_manager.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>

namespace {
const char *const kMeasureCaption = "Measure";
const QKeyCombination kMeasureShortcut(Qt::ControlModifier, Qt::Key_M);
const char *const kEmulatorProgram = "vexora-emulator";
const char *const kReadMeter = " --read-meter --serial ";

// An emulated board reads its own panel: the meter offered for it. The emulator beside this program
// (a build tree, an installed package) by its path, else by its name on PATH.
QString emulatorMeter(const QString &serial)
{
    const QFileInfo beside(QDir(QCoreApplication::applicationDirPath()), QLatin1String(kEmulatorProgram));
    QString program = QLatin1String(kEmulatorProgram);
    if (beside.isExecutable())
        program = beside.absoluteFilePath();
    if (program.contains(QLatin1Char(' ')))
        program = QLatin1Char('"') + program + QLatin1Char('"');
    return program + QLatin1String(kReadMeter) + serial;
}
} // namespace

// Under the "Patterns" button, looking like it.
void Kelvane::setUpMeasurePanel()
{
    addPanelButton(kMeasureCaption, QStringLiteral("pushButton_measure_panel"),
                   tr("Opens the measurement window: the panel's gray response read with a meter, its "
                      "gamma, and the gray LUT every frame goes through (%1).")
                       .arg(QKeySequence(kMeasureShortcut).toString(QKeySequence::NativeText)),
                   &Kelvane::openMeasurePanel);
    connect(new QShortcut(QKeySequence(kMeasureShortcut), this), &QShortcut::activated, this,
            &Kelvane::openMeasurePanel);
    m_measurePanel = new MeasurePanel(*m_session, m_lastFolder, this);
    connect(m_measurePanel, &MeasurePanel::lutChanged, this, &Kelvane::useLut);
    connect(m_measurePanel, &MeasurePanel::measuringChanged, this, &Kelvane::holdForMeasurement);
}

void Kelvane::offerEmulatorMeter()
{
    // An emulated board has a meter of its own: offered, never written over the operator's.
    if (m_measurePanel->meterCommand().isEmpty() && m_session->link().isOpen()) {
        for (const BoardInfo &board : m_session->boards()) {
            if (board.serial == m_session->link().serial && board.kind == BoardInfo::Kind::Emulated)
                m_measurePanel->setMeterCommand(emulatorMeter(board.serial));
        }
    }
}

std::optional<Measure::MeterCommand> Kelvane::sequenceMeter(QString *error)
{
    offerEmulatorMeter();
    Measure::MeterCommand meter;
    if (!Measure::parseMeterCommand(m_measurePanel->meterCommand(), &meter, error))
        return std::nullopt;
    return meter;
}

void Kelvane::openMeasurePanel()
{
    offerEmulatorMeter();
    showPanel(m_measurePanel, m_measurePanel->sizeHint());
}

void Kelvane::useLut(const std::optional<Media::GrayLut> &lut)
{
    m_lut = lut;
    m_session->setPanelStep(lut ? Measure::makeLutStep(*lut) : nullptr);
    LogManager::instance()->addLog(lut ? QStringLiteral("LUT on: %1").arg(Measure::lutLabel(*lut))
                                       : QStringLiteral("LUT off"));
    // A still pattern shows the change at once; a picture or a video takes it with its next frame.
    const Session::PanelContent &panel = m_session->panel();
    if (m_session->link().isOpen() && panel.kind == Session::PanelContent::Kind::Pattern &&
        !panel.pattern.isEmpty()) {
        const Patterns::ParseResult parsed = Patterns::parse(panel.pattern);
        if (parsed.pattern && !parsed.pattern->raw)
            accepted(m_session->showPattern(*parsed.pattern));
    }
    updateStatusLine();
}

// While the levels go to the panel nothing else may: the controls and the pattern window wait.
void Kelvane::holdForMeasurement(bool measuring)
{
    // The column of boxes (USB, Setting, Function, Display): the one ancestor of their buttons.
    QWidget *column = ui.openButton->parentWidget();
    while (column && !column->isAncestorOf(ui.startButton))
        column = column->parentWidget();
    if (column && column != this)
        column->setEnabled(!measuring);
    m_patternPanel->setEnabled(!measuring);
}
