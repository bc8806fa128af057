/*
 * Builds a window that lists the steps of a loaded sequence and shows how its run goes. Button
 * clicks leave as signals, and the answers come back through the public setters, which write them
 * into the labels and the list. The path, the running flag and the held-report flag decide which
 * buttons can be pressed, so a setter that changes one of them ends in updateButtons(). A step
 * number stored with each row ties the step in progress to its place in the list.
 */
#include "sequence_panel.h"

#include <sequence.h>

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char *const kTitle = "Sequence";
const char *const kNothingLoaded = "No sequence loaded: \"Load...\" takes a file of vexora-cli run.";
constexpr QSize kInitialSize{520, 480};
// Each level of repeat indents its steps this many blanks.
constexpr int kIndent = 4;
const QString kRefusedSheet = QStringLiteral("color: #b00020;");
const QString kGoodSheet = QStringLiteral("color: #1b5e20;");

// Never the window's default button: Enter presses nothing here by surprise.
QPushButton *panelButton(const char *text, const char *name, const QString &tip)
{
    // Created without a parent: the button gets its owner once the layout that holds it is
    // attached to the window.
    auto *button = new QPushButton(QLatin1String(text));
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    button->setToolTip(tip);
    return button;
}

// A line of the window's text that wraps; `selectable` where the operator may copy it (a path).
QLabel *panelLabel(const char *name, bool selectable)
{
    auto *label = new QLabel;
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// "2.1  pattern  {"pattern":"white","seconds":1}", a repeat as "3  repeat 3 times".
QString stepLine(const Cli::Step &step)
{
    QString what;
    // A repeat is summed up by its count, 0 meaning no end, because its inner steps get rows of
    // their own. Other steps show their source as compact JSON, which stays on one row.
    if (step.kind == Cli::Step::Kind::Repeat) {
        what = step.times == 0 ? QStringLiteral("repeat forever")
                               : QStringLiteral("repeat %1 times").arg(step.times);
    } else {
        what = QString::fromUtf8(QJsonDocument(step.source).toJson(QJsonDocument::Compact));
    }
    // Both values go in with one arg() call, so a "%1" inside the step's JSON is left as it is.
    return QStringLiteral("%1  %2").arg(step.number, what);
}

} // namespace

// Qt::Window makes this a top-level window although it has a parent, which still owns and deletes
// it.
SequencePanel::SequencePanel(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("SequencePanel"));
    setWindowTitle(QLatin1String(kTitle));
    auto *layout = new QVBoxLayout(this);

    m_file = panelLabel("label_sequenceFile", true);
    m_file->setText(tr(kNothingLoaded));
    layout->addWidget(m_file);

    m_steps = new QListWidget;
    m_steps->setObjectName(QStringLiteral("listWidget_sequence"));
    m_steps->setToolTip(tr("The steps of the file; while it runs, the step in progress is selected."));
    m_steps->setSelectionMode(QAbstractItemView::SingleSelection);
    // The list shows the run; a click does not pick a step to run.
    m_steps->setFocusPolicy(Qt::NoFocus);
    // The stretch of 1 gives the list the spare height; the labels and buttons have none.
    layout->addWidget(m_steps, 1);

    m_current = panelLabel("label_sequenceStep", false);
    layout->addWidget(m_current);
    m_result = panelLabel("label_sequenceResult", true);
    layout->addWidget(m_result);
    m_report = panelLabel("label_sequenceReport", true);
    layout->addWidget(m_report);

    auto *buttons = new QHBoxLayout;
    m_load =
        panelButton(kLoad, "pushButton_sequenceLoad",
                    tr("Reads a sequence file and checks it whole, as vexora-cli run does. Sends nothing."));
    m_run =
        panelButton(kRun, "pushButton_sequenceRun",
                    tr("Runs the loaded sequence on the open board; the window's own output controls wait."));
    m_stop = panelButton(kStop, "pushButton_sequenceStop",
                         tr("Ends the run: the step in progress ends, then output stop."));
    m_skip =
        panelButton(kSkip, "pushButton_sequenceSkip",
                    tr("Ends the step in progress as its time ending would, and goes on with the next."));
    m_saveReport =
        panelButton(kSaveReport, "pushButton_sequenceSaveReport",
                    tr("Writes the last run's report (JSON, and JUnit XML beside it) where you say."));
    buttons->addWidget(m_load);
    buttons->addWidget(m_saveReport);
    // Splits the row: file actions to the left, run controls to the right.
    buttons->addStretch();
    buttons->addWidget(m_run);
    buttons->addWidget(m_skip);
    buttons->addWidget(m_stop);
    layout->addLayout(buttons);

    connect(m_load, &QPushButton::clicked, this, &SequencePanel::loadRequested);
    connect(m_run, &QPushButton::clicked, this, &SequencePanel::runRequested);
    connect(m_stop, &QPushButton::clicked, this, &SequencePanel::stopRequested);
    connect(m_skip, &QPushButton::clicked, this, &SequencePanel::skipRequested);
    connect(m_saveReport, &QPushButton::clicked, this, &SequencePanel::saveReportRequested);
    resize(kInitialSize);
    // Has to come last, since it uses all five buttons. With no path and no run, only "Load..."
    // starts enabled.
    updateButtons();
}

// Walks the tree depth first, so a repeat's row is followed directly by the rows of its body: 4
// blanks at depth 1, 8 at depth 2. It only appends; the caller clears the list first.
void SequencePanel::addSteps(const QList<Cli::Step> &steps, int depth)
{
    for (const Cli::Step &step : steps) {
        auto *item = new QListWidgetItem(QString(depth * kIndent, QLatin1Char(' ')) + stepLine(step));
        // setCurrentStep() finds the row by this number, not by the visible text with its indent.
        item->setData(Qt::UserRole, step.number);
        m_steps->addItem(item);
        addSteps(step.steps, depth + 1);
    }
}

// Replaces the path and the rows together. The report label and its held flag are left alone, so
// the last run's report can still be saved after another file is loaded.
void SequencePanel::setSequence(const QString &path, const Cli::Sequence &sequence)
{
    m_path = path;
    m_file->setText(QDir::toNativeSeparators(path));
    m_file->setToolTip(QDir::toNativeSeparators(path));
    m_steps->clear();
    addSteps(sequence.steps, 0);
    m_current->clear();
    // Drops the color an earlier refusal or result left on the label.
    m_result->setStyleSheet(QString());
    m_result->setText(tr("Loaded %1: checked, nothing sent.").arg(QFileInfo(path).fileName()));
    updateButtons();
}

// Touches neither the path nor the rows, so a sequence loaded before can still be run. The second
// line names it only if there is one.
void SequencePanel::setRefusal(const QString &text)
{
    m_result->setStyleSheet(kRefusedSheet);
    m_result->setText(
        m_path.isEmpty() ? text : tr("%1\n(still loaded: %2)").arg(text, QFileInfo(m_path).fileName()));
}

// Starting wipes the previous result, so setResult() must not come before setRunning(true) for the
// same run. Stopping leaves the result text alone, and so may come before or after it.
void SequencePanel::setRunning(bool running)
{
    m_running = running;
    if (running) {
        m_result->setStyleSheet(QString());
        m_result->clear();
    } else {
        m_steps->clearSelection();
    }
    updateButtons();
}

// Rows are compared by step number and the first match wins. A step inside a repeat has a single
// row, which is selected again on each pass, while `stepsRun` tells the passes apart. Without a
// match the selection stays and only the label changes.
void SequencePanel::setCurrentStep(const Cli::Step &step, int stepsRun)
{
    for (int i = 0; i < m_steps->count(); ++i) {
        QListWidgetItem *item = m_steps->item(i);
        if (item->data(Qt::UserRole).toString() == step.number) {
            m_steps->setCurrentItem(item);
            m_steps->scrollToItem(item);
            break;
        }
    }
    m_current->setText(tr("Running %1 (steps run: %2)").arg(step.label).arg(stepsRun));
}

// Clears the step line, as no step is in progress any more. The buttons change only with
// setRunning(false).
void SequencePanel::setResult(const QString &text, bool good)
{
    m_current->clear();
    m_result->setStyleSheet(good ? kGoodSheet : kRefusedSheet);
    m_result->setText(text);
}

// `good` only colors the text, while `held` decides about "Save report...": a report that could
// not be written (good false, held true) can still be saved elsewhere.
void SequencePanel::setReport(const QString &text, bool good, bool held)
{
    m_reportHeld = held;
    m_report->setStyleSheet(good ? QString() : kRefusedSheet);
    m_report->setText(text);
    updateButtons();
}

// Loading is locked during a run so that the rows keep matching the steps being run; "Stop" and
// "Skip" are the reverse of that.
void SequencePanel::updateButtons()
{
    m_saveReport->setEnabled(!m_running && m_reportHeld);
    m_load->setEnabled(!m_running);
    m_run->setEnabled(!m_running && hasSequence());
    m_stop->setEnabled(m_running);
    m_skip->setEnabled(m_running);
}
