// Sequence files from the window: checked by the same checker as vexora-cli run, run by the same
// runner through the panel session, with the step in progress in the sequence panel and prompts
// asked in a box. While a run holds the panel the window's own output controls wait.

#include "kelvane.h"

#include "file_chooser.h"
#include "kelvane_texts.h"
#include "measure_panel.h"
#include "panel_preview.h"
#include "panel_session.h"
#include "pattern_panel.h"
#include "sequence_panel.h"
#include "settings_fields.h"
#include "window_placement.h"

#include <log_manager.h>
#include <panel_actions.h>
#include <profile.h>
#include <render.h>
#include <run_report.h>
#include <sequence.h>
#include <sequence_runner.h>

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

namespace {

const char *const kSequenceCaption = "Sequence";
const char *const kSequenceFilter = "Sequence files (*.json);;All files (*)";
const char *const kPromptTitle = "Sequence";
const char *const kStopRun = "Stop the run";
const char *const kLimitQuestion = "%1.\nRun the sequence anyway?";
const char *const kNeedsPassword =
    "This sequence sets a calibration value, which needs the administrator password.";
const char *const kNeedsMeter = "This sequence measures with no meter of its own: give the meter "
                                "command in the measurement window (Measure, Ctrl+M). %1";
// A run's report names the face that ran it.
const char *const kToolName = "vexora";
const char *const kReportStamp = "yyyyMMdd-HHmmss";
const char *const kReportFilter = "Run reports (*.json);;All files (*)";
const char *const kReportWritten = "Report: %1 (JUnit: %2)";
const char *const kReportNotWritten =
    "Report not written: %1. It is kept: \"Save report...\" writes it elsewhere.";
const char *const kReportBox =
    "The run's report could not be written beside the sequence file:\n%1\n\nIt is kept "
    "until the next run: \"Save report...\" in the Sequence window writes it elsewhere.";

// The JUnit file that goes with a JSON report: the same name, .xml.
QString junitBeside(const QString &jsonPath)
{
    const QFileInfo json(jsonPath);
    return json.dir().filePath(json.completeBaseName() + QStringLiteral(".xml"));
}

// Where a window run's report goes: beside the sequence file, NAME-report-STAMP.json and .xml (the
// time the run ended), with -2, -3, ... when a run of the same second took that name.
std::pair<QString, QString> reportPaths(const QString &sequenceFile)
{
    const QFileInfo sequence(sequenceFile);
    const QString stem = QStringLiteral("%1-report-%2")
                             .arg(sequence.completeBaseName(),
                                  QDateTime::currentDateTime().toString(QLatin1String(kReportStamp)));
    const QDir folder = sequence.absoluteDir();
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? stem : QStringLiteral("%1-%2").arg(stem).arg(n);
        const QString json = folder.filePath(name + QStringLiteral(".json"));
        const QString junit = junitBeside(json);
        if (!QFileInfo::exists(json) && !QFileInfo::exists(junit))
            return {json, junit};
    }
}

// A prompt's answer buttons: p passes, f fails, any other key of the step passes too.
QString answerText(QChar key)
{
    if (key == QLatin1Char('p'))
        return QStringLiteral("Pass (p)");
    if (key == QLatin1Char('f'))
        return QStringLiteral("Fail (f)");
    return QString(key);
}

// The first settings step, at any depth, outside the profile's limits, in the profile's words.
QString breachIn(const Profiles::Profile &profile, const QList<Cli::Step> &steps)
{
    for (const Cli::Step &step : steps) {
        if (step.kind == Cli::Step::Kind::Repeat) {
            const QString inner = breachIn(profile, step.steps);
            if (!inner.isEmpty())
                return inner;
            continue;
        }
        if (step.kind != Cli::Step::Kind::Settings)
            continue;
        const DevicePacket::PanelSettings &s = step.settings;
        const QMap<QString, double> values{
            {QStringLiteral("lineEdit_vdd"), s.vdd}, {QStringLiteral("lineEdit_vss"), s.vss},
            {QStringLiteral("lineEdit_von"), s.von}, {QStringLiteral("lineEdit_voff"), s.voff},
            {QStringLiteral("lineEdit_grvh"), s.vh}, {QStringLiteral("lineEdit_grvl"), s.vl},
            {QStringLiteral("lineEdit_fps"), s.fps},
        };
        if (const std::optional<Profiles::Breach> breach = Profiles::check(profile, values))
            return QStringLiteral("%1: %2").arg(step.label, Profiles::describe(profile, *breach));
    }
    return {};
}

} // namespace

void Kelvane::setUpSequencePanel()
{
    addPanelButton(kSequenceCaption, QStringLiteral("pushButton_sequence"),
                   tr("Opens the sequence window: a file of vexora-cli run, checked whole, run on the open "
                      "board with Stop and Skip. Sends nothing by itself."),
                   &Kelvane::openSequencePanel);

    m_sequencePanel = new SequencePanel(this);
    connect(m_sequencePanel, &SequencePanel::loadRequested, this, &Kelvane::loadSequenceFile);
    connect(m_sequencePanel, &SequencePanel::runRequested, this, &Kelvane::runSequence);
    connect(m_sequencePanel, &SequencePanel::stopRequested, this, [this] {
        if (m_sequenceStop)
            m_sequenceStop->request();
    });
    connect(m_sequencePanel, &SequencePanel::skipRequested, this, [this] {
        if (m_runner)
            m_runner->skipStep();
    });
    connect(m_sequencePanel, &SequencePanel::saveReportRequested, this, &Kelvane::saveRunReport);
}

void Kelvane::openSequencePanel()
{
    showPanel(m_sequencePanel, m_sequencePanel->size());
}

QList<QRect> Kelvane::openPanels() const
{
    QList<QRect> frames;
    for (const QWidget *panel :
         {static_cast<const QWidget *>(m_patternPanel), static_cast<const QWidget *>(m_measurePanel),
          static_cast<const QWidget *>(m_sequencePanel)})
        if (panel && panel->isVisible())
            frames << panel->frameGeometry();
    return frames;
}

void Kelvane::addPanelButton(const char *caption, const QString &name, const QString &toolTip,
                             void (Kelvane::*open)())
{
    auto *button = new QPushButton(QString::fromLatin1(caption), ui.pushButton_chessboard->parentWidget());
    button->setObjectName(name);
    button->setMinimumSize(ui.pushButton_chessboard->minimumSize());
    button->setStyleSheet(ui.pushButton_chessboard->styleSheet());
    button->setToolTip(toolTip);
    ui.verticalLayout_2->addWidget(button);
    connect(button, &QPushButton::clicked, this, open);
}

void Kelvane::showPanel(QWidget *panel, QSize size)
{
    if (!panel->isVisible()) {
        const QScreen *screen = this->screen();
        // The preview's frame on the screen: kept in sight where the screen allows.
        const QRect preview(ui.widget_28->mapToGlobal(QPoint(0, 0)), ui.widget_28->size());
        const QRect frame =
            WindowPlacement::beside(frameGeometry(), size, panel->minimumSizeHint(),
                                    screen ? screen->availableGeometry() : QRect(), openPanels(), preview);
        panel->resize(frame.size());
        panel->move(frame.topLeft());
        panel->show();
        // The placement is of the whole frame: once the window manager's border is known, the
        // window itself is that much smaller, so that the frame stays where it was placed.
        const QMargins border = panel->windowHandle() ? panel->windowHandle()->frameMargins() : QMargins();
        if (!border.isNull())
            panel->setGeometry(frame.marginsRemoved(border));
    }
    panel->show();
    panel->raise();
    panel->activateWindow();
}

void Kelvane::loadSequenceFile()
{
    const QString path = FileChooser::getOpenFileName(m_sequencePanel, tr("Open a sequence"),
                                                      m_lastFolder.folder(), tr(kSequenceFilter));
    if (path.isEmpty())
        return;
    m_lastFolder.remember(path);
    auto sequence = std::make_unique<Cli::Sequence>();
    if (const Cli::Outcome refused = Cli::loadSequence(path, *sequence)) {
        // The loaded sequence, if any, stays.
        m_sequencePanel->setRefusal(refused->message);
        QMessageBox::critical(m_sequencePanel, QString::fromLatin1(KelvaneText::kErrorTitle),
                              refused->message, QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }
    m_sequence = std::move(sequence);
    m_sequencePanel->setSequence(path, *m_sequence);
}

std::optional<QChar> Kelvane::askOperator(const Cli::Step &step)
{
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(kPromptTitle),
                    QStringLiteral("%1\n\n%2").arg(step.label, step.prompt), QMessageBox::NoButton,
                    m_sequencePanel);
    box.setObjectName(QStringLiteral("sequencePrompt"));
    QMap<QAbstractButton *, QChar> answers;
    for (const QChar key : step.keys) {
        QPushButton *button = box.addButton(answerText(key), QMessageBox::AcceptRole);
        button->setShortcut(QKeySequence(QString(key)));
        answers.insert(button, key);
    }
    // Escape or the box's close stops the run, as Ctrl+C does at vexora-cli's prompt.
    QPushButton *stop = box.addButton(QString::fromLatin1(kStopRun), QMessageBox::RejectRole);
    box.setEscapeButton(stop);
    box.exec();
    const auto answer = answers.constFind(box.clickedButton());
    if (answer != answers.constEnd())
        return *answer;
    if (m_sequenceStop)
        m_sequenceStop->request();
    return std::nullopt;
}

// Before anything is sent: the board, the profile's limits (asked once, as "Set" asks), the
// administrator password for a calibration value.
bool Kelvane::readyToRun()
{
    if (m_measurePanel->isMeasuring()) {
        QMessageBox::critical(m_sequencePanel, QString::fromLatin1(KelvaneText::kErrorTitle),
                              QString::fromLatin1(KelvaneText::kProhibitedWhileRunning), QMessageBox::Ok,
                              QMessageBox::NoButton);
        return false;
    }
    if (!m_session->link().isOpen()) {
        QMessageBox::critical(m_sequencePanel, QString::fromLatin1(KelvaneText::kErrorTitle),
                              QString::fromLatin1(KelvaneText::kDeviceNotConnected), QMessageBox::Ok,
                              QMessageBox::NoButton);
        return false;
    }
    QString meterError;
    if (m_sequence->needsMeter && !sequenceMeter(&meterError)) {
        const QString why = tr(kNeedsMeter).arg(meterError);
        m_sequencePanel->setResult(tr("Not run: %1").arg(why), false);
        QMessageBox::critical(m_sequencePanel, QString::fromLatin1(KelvaneText::kErrorTitle), why,
                              QMessageBox::Ok, QMessageBox::NoButton);
        return false;
    }
    if (m_profile) {
        const QString breach = breachIn(*m_profile, m_sequence->steps);
        if (!breach.isEmpty() &&
            QMessageBox::question(m_sequencePanel, QString::fromLatin1(KelvaneText::kAttentionTitle),
                                  tr(kLimitQuestion).arg(breach), QMessageBox::Yes | QMessageBox::No,
                                  QMessageBox::NoButton) != QMessageBox::Yes) {
            m_sequencePanel->setResult(tr("Not run: %1").arg(breach), false);
            return false;
        }
    }
    if (m_sequence->needsPassword && !ui.widget_39->isVisible()) {
        unlockCalibration();
        if (!ui.widget_39->isVisible()) {
            m_sequencePanel->setResult(tr("Not run: %1").arg(QLatin1String(kNeedsPassword)), false);
            return false;
        }
    }
    return true;
}

void Kelvane::runSequence()
{
    if (!m_sequence || m_runner || !readyToRun())
        return;
    // The run takes the panel from the window's own pattern output and sweep.
    m_sweep.stop();
    m_pendingPatternFrame.reset();

    Cli::Interrupt stop;
    Cli::SequenceRunner runner(*m_session, stop);
    // The run's record, kept as vexora-cli run keeps it; the window names no dut, station or operator.
    m_runReport = std::make_unique<Cli::RunReport>(
        Cli::RunInfo{{}, {}, {}, m_sequencePanel->path(), QString::fromLatin1(kToolName)});
    m_sequencePanel->setReport(QString(), true, false);
    Cli::RunReport &report = *m_runReport;
    report.logStarted();
    if (const QString kind = Cli::boardKind(m_session->link().serial); !kind.isEmpty())
        report.setBoard(m_session->link().serial, kind);
    if (m_lut)
        report.setLut(*m_lut);
    runner.setReport(&report);
    runner.onStep = [this](const Cli::Step &step) {
        m_runStep = &step;
        m_sequencePanel->setCurrentStep(step, m_runner->stepsRun());
    };
    runner.askOperator = [this](const Cli::Step &step) { return askOperator(step); };
    if (m_sequence->needsMeter) {
        QString error;
        runner.setMeter(sequenceMeter(&error));
    }
    m_sequenceStop = &stop;
    m_runner = &runner;
    m_sequencePanel->setRunning(true);
    followSession();

    const Cli::Outcome result = runner.run(*m_sequence);
    report.finish(result ? result->status : Cli::ExitStatus::Ok);
    report.logEnded();

    const int stepsRun = runner.stepsRun();
    if (runner.lastSettings())
        runSettingsApplied(*runner.lastSettings());
    const QString at = m_runStep ? m_runStep->label : QString();
    m_runner = nullptr;
    m_sequenceStop = nullptr;
    m_runStep = nullptr;
    m_sequencePanel->setRunning(false);
    followSession();
    const bool reportWritten = writeRunReport();
    if (stop.requested() && (!result || result->status != Cli::ExitStatus::WriteFailed)) {
        m_sequencePanel->setResult(
            tr("Stopped at %1 (%2 steps run); output stop sent.").arg(at).arg(stepsRun), false);
    } else if (!result) {
        m_sequencePanel->setResult(tr("Done: every step passed (%1 steps run).").arg(stepsRun), true);
    } else if (result->status == Cli::ExitStatus::Fail) {
        m_sequencePanel->setResult(tr("Failed: %1 (%2 steps run).").arg(result->message).arg(stepsRun),
                                   false);
    } else {
        m_sequencePanel->setResult(result->message, false);
        QMessageBox::critical(m_sequencePanel, QString::fromLatin1(KelvaneText::kErrorTitle), result->message,
                              QMessageBox::Ok, QMessageBox::NoButton);
    }
    if (!reportWritten && !m_closeAfterRun)
        QMessageBox::critical(m_sequencePanel, QString::fromLatin1(KelvaneText::kErrorTitle),
                              tr(kReportBox).arg(m_reportError), QMessageBox::Ok, QMessageBox::NoButton);
    if (m_closeAfterRun)
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

bool Kelvane::writeRunReport()
{
    const auto [json, junit] = reportPaths(m_runReport->info().sequenceFile);
    m_reportName = QFileInfo(json).fileName();
    return writeRunReportTo(json, junit);
}

bool Kelvane::writeRunReportTo(const QString &json, const QString &junit)
{
    if (const Cli::Outcome failed = m_runReport->write(json, junit)) {
        m_reportError = failed->message;
        LogManager::instance()->addLog(
            QStringLiteral("%1 report not written: %2").arg(m_runReport->runName(), failed->message));
        m_sequencePanel->setReport(tr(kReportNotWritten).arg(failed->message), false, true);
        return false;
    }
    LogManager::instance()->addLog(
        QStringLiteral("%1 report written to %2 and %3").arg(m_runReport->runName(), json, junit));
    m_sequencePanel->setReport(
        tr(kReportWritten).arg(QDir::toNativeSeparators(json), QFileInfo(junit).fileName()), true, true);
    return true;
}

// The kept report, wherever the operator says (its JUnit file beside it).
void Kelvane::saveRunReport()
{
    if (!m_runReport)
        return;
    QString path = FileChooser::getSaveFileName(m_sequencePanel, tr("Save the run's report"),
                                                m_lastFolder.file(m_reportName), tr(kReportFilter));
    if (path.isEmpty())
        return;
    // The JSON report under its own name, its JUnit file beside it as .xml.
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.compare(QLatin1String("xml"), Qt::CaseInsensitive) == 0)
        path.chop(suffix.size() + 1);
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".json");
    if (writeRunReportTo(path, junitBeside(path)))
        m_lastFolder.remember(path);
    else
        QMessageBox::critical(m_sequencePanel, QString::fromLatin1(KelvaneText::kErrorTitle), m_reportError,
                              QMessageBox::Ok, QMessageBox::NoButton);
}

// The board has the run's settings now: the "applied" mark compares the fields with them, so a
// field that differs shows as unsent. A field that holds the same number keeps its own text.
void Kelvane::runSettingsApplied(const DevicePacket::PanelSettings &settings)
{
    const QMap<QString, double> values{
        {QStringLiteral("lineEdit_vdd"), settings.vdd}, {QStringLiteral("lineEdit_vss"), settings.vss},
        {QStringLiteral("lineEdit_von"), settings.von}, {QStringLiteral("lineEdit_voff"), settings.voff},
        {QStringLiteral("lineEdit_grvh"), settings.vh}, {QStringLiteral("lineEdit_grvl"), settings.vl},
        {QStringLiteral("lineEdit_fps"), settings.fps},
    };
    QMap<QString, QString> applied = fieldTexts();
    for (auto it = values.begin(); it != values.end(); ++it) {
        bool number = false;
        const double field = applied.value(it.key()).toDouble(&number);
        if (!number || field != it.value())
            applied.insert(it.key(), QString::number(it.value()));
    }
    if (settings.calibration)
        applied.insert(QLatin1String(SettingsFields::kCalibKey),
                       QString::number(*settings.calibration, 'f', 2));
    m_applied = applied;
    m_appliedAt = QDateTime::currentDateTime();
    updateAppliedMark();
}

// While a run holds the panel: the preview shows the still the board took, and nothing else of
// the window puts anything on the panel or closes the board.
void Kelvane::followSequenceRun()
{
    const bool running = m_runner != nullptr;
    const bool measuring = m_measurePanel && m_measurePanel->isMeasuring();
    m_patternPanel->setEnabled(!running && !measuring);
    if (m_measurePanel)
        m_measurePanel->setEnabled(!running);
    ui.openButton->setEnabled(!running);
    if (!running)
        return;
    setOutputControlsEnabled(false);
    ui.pushButton_brightness->setEnabled(false);
    ui.pushButton_chessboard->setEnabled(false);
    const Session::PanelContent &panel = m_session->panel();
    if (panel.kind == Session::PanelContent::Kind::Pattern) {
        const Patterns::ParseResult parsed = Patterns::parse(panel.pattern);
        if (parsed.pattern)
            showInPreview(Patterns::render(*parsed.pattern), panel);
    } else if (panel.kind == Session::PanelContent::Kind::Picture && m_runStep &&
               m_runStep->kind == Cli::Step::Kind::Show && !m_runStep->show.picture.empty()) {
        showInPreview(m_runStep->show.picture, panel);
    }
}

void Kelvane::closeEvent(QCloseEvent *event)
{
    // The run's waits are event loops inside this one: it ends first, then the window closes.
    if (m_runner) {
        m_closeAfterRun = true;
        m_sequenceStop->request();
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}
