#include "pattern_panel.h"

#include <sweep.h>

#include <QAbstractSpinBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

using namespace Patterns;

namespace {

const char *const kTitle = "Patterns";
const char *const kKeysHint = "Up/Down: gray \u00b11, Page Up/Down: \u00b116, Home/End: 0/255";
const char *const kNoLevel = "this pattern has no gray level to step";
const char *const kDefaultCycle = "gray:0, gray:128, gray:255, ramp:h, checker:1, circles:30";
constexpr double kMinDwellSeconds = 0.05;
constexpr double kMaxDwellSeconds = 24 * 3600;
constexpr double kDefaultSweepDwell = 1.0;
constexpr double kDefaultCycleDwell = 2.0;
constexpr int kDefaultSweepStep = 16;
constexpr int kMaxRepeats = 1000000;
// Wide enough for the longest line of the list.
constexpr QSize kInitialSize{760, 560};

QString seconds(std::chrono::milliseconds ms)
{
    return QStringLiteral("%1 s").arg(double(ms.count()) / 1000.0, 0, 'f', 1);
}

std::chrono::milliseconds dwellOf(const QDoubleSpinBox *box)
{
    return std::chrono::milliseconds(std::llround(box->value() * 1000.0));
}

QDoubleSpinBox *dwellBox(double value, const char *name)
{
    auto *box = new QDoubleSpinBox;
    box->setObjectName(QLatin1String(name));
    box->setDecimals(2);
    box->setRange(kMinDwellSeconds, kMaxDwellSeconds);
    box->setSuffix(QStringLiteral(" s"));
    box->setValue(value);
    return box;
}

// Never the window's default button: Enter belongs to the text fields.
QPushButton *panelButton(const QString &text, const char *name, const QString &tip)
{
    auto *button = new QPushButton(text);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    button->setToolTip(tip);
    return button;
}

QSpinBox *levelBox(int value, const char *name)
{
    auto *box = new QSpinBox;
    box->setObjectName(QLatin1String(name));
    box->setRange(0, kMaxLevel);
    box->setValue(value);
    return box;
}

} // namespace

PatternPanel::PatternPanel(const Sweep &sweep, QWidget *parent) : QWidget(parent, Qt::Window), m_sweep(sweep)
{
    setObjectName(QStringLiteral("PatternPanel"));
    setWindowTitle(QLatin1String(kTitle));
    build();
    resize(kInitialSize);
    m_progressTimer.setInterval(kProgressRefresh);
    connect(&m_progressTimer, &QTimer::timeout, this, &PatternPanel::refreshProgress);
    connect(&sweep, &Sweep::itemDue, this, [this] {
        m_progressTimer.start();
        refreshProgress();
    });
    connect(&sweep, &Sweep::finished, this, [this](bool completed) {
        m_progressTimer.stop();
        m_progress->setText(completed ? tr("Done: %1 items shown.").arg(m_sweep.shown())
                                      : tr("Stopped at item %1 of %2 (%3).")
                                            .arg(m_sweep.index() + 1)
                                            .arg(m_sweep.size())
                                            .arg(toText(m_sweep.items().value(m_sweep.index()))));
        if (completed)
            m_progressBar->setValue(m_progressBar->maximum());
        refreshProgress();
    });
    setText(QLatin1String(kDefaultPattern));
}

void PatternPanel::build()
{
    auto *layout = new QVBoxLayout(this);

    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("listWidget_patterns"));
    m_list->setToolTip(tr("Every pattern with its parameters; picking one puts its example in the field, "
                          "keeping the gray level.\nCtrl+Page Down / Ctrl+Page Up: next / previous pattern, "
                          "from either window."));
    for (const Form &form : forms()) {
        auto *item = new QListWidgetItem(
            QStringLiteral("%1    %2").arg(QLatin1String(form.syntax), QLatin1String(form.description)));
        item->setData(Qt::UserRole, QLatin1String(form.example));
        m_list->addItem(item);
    }
    // A click (or Tab and Space) picks a pattern with its example's parameters, keeping the gray
    // level in use where both have one; the text field edits them. The arrow keys step the level.
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *item) {
        if (!item)
            return;
        const ParseResult example = parse(item->data(Qt::UserRole).toString());
        if (example.pattern && hasLevel(*example.pattern))
            setText(toText(withLevel(*example.pattern, m_lastLevel)));
        else
            setText(item->data(Qt::UserRole).toString());
        applyText();
    });
    layout->addWidget(m_list, 1);

    auto *patternRow = new QHBoxLayout;
    patternRow->addWidget(new QLabel(tr("Pattern")));
    m_text = new QLineEdit;
    m_text->setObjectName(QStringLiteral("lineEdit_pattern"));
    m_text->installEventFilter(this);
    m_text->setToolTip(tr("The pattern as a text form, e.g. gray:128, steps:16:v, window:25:255:0; Enter "
                          "previews it (and shows it while Pattern OFF is up).\n%1")
                           .arg(tr(kKeysHint)));
    connect(m_text, &QLineEdit::returnPressed, this, &PatternPanel::applyText);
    patternRow->addWidget(m_text, 1);
    m_output = panelButton(QLatin1String(kPatternOn), "pushButton_pattern",
                           tr("Pattern ON: sends the output start (FF AA) and the pattern as a still frame "
                              "(command 04); then one still frame per change.\nA temporal pattern "
                              "(alternate, movingbar, blink, scroll) plays as video frames (command 00) at "
                              "the FPS field's rate until it is stopped.\nPattern OFF: sends the "
                              "output stop (FF FD)."));
    connect(m_output, &QPushButton::clicked, this, [this] {
        // A text that does not parse is not put on: the panel would get the pattern before it.
        if (!applyText() && !outputOn())
            return;
        emit outputToggled();
    });
    patternRow->addWidget(m_output);
    layout->addLayout(patternRow);

    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("label_patternError"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #B00020;"));
    layout->addWidget(m_error);
    m_level = new QLabel;
    m_level->setObjectName(QStringLiteral("label_patternLevel"));
    layout->addWidget(m_level);

    auto *sweepBox = new QGroupBox(tr("Gray sweep"));
    auto *sweepRow = new QHBoxLayout(sweepBox);
    m_from = levelBox(0, "spinBox_sweepFrom");
    m_to = levelBox(kMaxLevel, "spinBox_sweepTo");
    m_step = new QSpinBox;
    m_step->setObjectName(QStringLiteral("spinBox_sweepStep"));
    m_step->setRange(1, kMaxLevel);
    m_step->setValue(kDefaultSweepStep);
    m_sweepDwell = dwellBox(kDefaultSweepDwell, "doubleSpinBox_sweepDwell");
    m_graySweep = panelButton(tr("Sweep"), "pushButton_graySweep",
                              tr("Shows each gray level from 'from' to 'to' for the dwell time, one still "
                                 "frame (command 04) each, on the current pattern's level or a full field."));
    m_from->setToolTip(tr("The first gray level of the sweep, 0 to 255."));
    m_to->setToolTip(tr("The last gray level of the sweep, 0 to 255; always shown, even off the step."));
    m_step->setToolTip(tr("Gray levels between two frames of the sweep."));
    m_sweepDwell->setToolTip(tr("How long each gray level stays on the panel."));
    connect(m_graySweep, &QPushButton::clicked, this, &PatternPanel::requestGraySweep);
    for (auto [label, widget] : {std::pair<QString, QWidget *>{tr("from"), m_from},
                                 {tr("to"), m_to},
                                 {tr("step"), m_step},
                                 {tr("dwell"), m_sweepDwell}}) {
        sweepRow->addWidget(new QLabel(label));
        sweepRow->addWidget(widget);
    }
    sweepRow->addWidget(m_graySweep);
    layout->addWidget(sweepBox);

    auto *cycleBox = new QGroupBox(tr("Pattern cycle"));
    auto *cycleForm = new QFormLayout(cycleBox);
    m_cycle = new QLineEdit(QLatin1String(kDefaultCycle));
    m_cycle->setObjectName(QStringLiteral("lineEdit_cycle"));
    m_cycle->setToolTip(tr("The patterns of the cycle as text forms, separated by commas."));
    cycleForm->addRow(tr("Patterns"), m_cycle);
    auto *cycleRow = new QHBoxLayout;
    m_cycleDwell = dwellBox(kDefaultCycleDwell, "doubleSpinBox_cycleDwell");
    m_repeats = new QSpinBox;
    m_repeats->setObjectName(QStringLiteral("spinBox_cycleRepeats"));
    m_repeats->setRange(Sweep::kEndless, kMaxRepeats);
    m_repeats->setValue(1);
    m_repeats->setSpecialValueText(tr("endless"));
    m_startCycle = panelButton(tr("Cycle"), "pushButton_cycle",
                               tr("Shows the patterns in turn, one still frame (command 04) each, for the "
                                  "dwell time, the given number of times."));
    m_cycleDwell->setToolTip(tr("How long each pattern of the cycle stays on the panel."));
    m_repeats->setToolTip(tr("How many times the whole list is shown; 0 runs until Stop."));
    connect(m_startCycle, &QPushButton::clicked, this, &PatternPanel::requestCycle);
    cycleRow->addWidget(new QLabel(tr("dwell")));
    cycleRow->addWidget(m_cycleDwell);
    cycleRow->addWidget(new QLabel(tr("times")));
    cycleRow->addWidget(m_repeats);
    cycleRow->addStretch(1);
    cycleRow->addWidget(m_startCycle);
    cycleForm->addRow(cycleRow);
    layout->addWidget(cycleBox);

    auto *progressRow = new QHBoxLayout;
    m_progressBar = new QProgressBar;
    m_progressBar->setObjectName(QStringLiteral("progressBar_sweep"));
    m_progressBar->setTextVisible(false);
    progressRow->addWidget(m_progressBar, 1);
    m_stop = panelButton(tr("Stop"), "pushButton_sweepStop",
                         tr("Ends the sweep or cycle; the item shown stays on the panel. Sends nothing.\n"
                            "Ends a temporal pattern's playback with the output stop (FF FD), as the "
                            "video's Stop does."));
    connect(m_stop, &QPushButton::clicked, this, &PatternPanel::stopRequested);
    progressRow->addWidget(m_stop);
    layout->addLayout(progressRow);
    m_progress = new QLabel;
    m_progress->setObjectName(QStringLiteral("label_sweepProgress"));
    layout->addWidget(m_progress);

    refreshProgress();

    // The level keys work wherever the focus is in the panel, except in the fields that take them
    // for their own values (the sweep's numbers, the cycle's text).
    for (QWidget *widget : findChildren<QWidget *>()) {
        bool ownKeys = widget == m_cycle || widget == m_text;
        for (QWidget *up = widget; up && up != this && !ownKeys; up = up->parentWidget())
            ownKeys = qobject_cast<QAbstractSpinBox *>(up) != nullptr;
        if (!ownKeys)
            widget->installEventFilter(this);
    }
}

void PatternPanel::setText(const QString &text)
{
    m_text->setText(text);
    const ParseResult parsed = parse(text);
    if (parsed.pattern) {
        m_current = *parsed.pattern;
        if (hasLevel(m_current))
            m_lastLevel = m_current.level;
        showError(QString());
    } else {
        showError(parsed.error);
    }
    // The list shows the current pattern's entry, chosen quietly: otherwise the list would choose
    // its first entry on the first focus and replace the stored pattern.
    for (int row = 0; row < m_list->count(); ++row) {
        const ParseResult example = parse(m_list->item(row)->data(Qt::UserRole).toString());
        if (example.pattern && example.pattern->kind == m_current.kind) {
            const QSignalBlocker quiet(m_list);
            m_list->setCurrentRow(row);
            break;
        }
    }
    m_level->setText(hasLevel(m_current) ? tr("Gray level %1.  %2").arg(m_current.level).arg(tr(kKeysHint))
                                         : tr(kKeysHint));
}

void PatternPanel::stepPattern(int delta)
{
    // Disabled: a measurement holds the panel.
    if (m_sweep.running() || m_list->count() == 0 || !isEnabled())
        return;
    const int rows = m_list->count();
    m_list->setCurrentRow(((m_list->currentRow() + delta) % rows + rows) % rows);
}

QString PatternPanel::text() const
{
    return m_text->text();
}

bool PatternPanel::outputOn() const
{
    return m_output->text() != QLatin1String(kPatternOn);
}

void PatternPanel::setOutputOn(bool on)
{
    m_output->setText(QLatin1String(on ? kPatternOff : kPatternOn));
}

void PatternPanel::setOutputAllowed(bool allowed)
{
    m_outputAllowed = allowed;
    refreshProgress();
}

void PatternPanel::setPlaying(bool playing, const QString &line)
{
    m_playing = playing;
    m_progress->setText(line);
    refreshProgress();
}

bool PatternPanel::applyText()
{
    const ParseResult parsed = parse(m_text->text());
    if (!parsed.pattern) {
        showError(parsed.error);
        return false;
    }
    choose(*parsed.pattern);
    return true;
}

void PatternPanel::choose(const Pattern &pattern)
{
    setText(toText(pattern));
    emit patternChanged(m_current);
}

bool PatternPanel::stepLevel(int key)
{
    int level = m_current.level;
    switch (key) {
    case Qt::Key_Up:
        level += kFineStep;
        break;
    case Qt::Key_Down:
        level -= kFineStep;
        break;
    case Qt::Key_PageUp:
        level += kCoarseStep;
        break;
    case Qt::Key_PageDown:
        level -= kCoarseStep;
        break;
    case Qt::Key_Home:
        level = 0;
        break;
    case Qt::Key_End:
        level = kMaxLevel;
        break;
    default:
        return false;
    }
    if (m_sweep.running())
        return true; // the sweep decides the level while it runs
    if (!hasLevel(m_current)) {
        showError(tr(kNoLevel));
        return true;
    }
    const Pattern next = withLevel(m_current, level);
    if (next != m_current)
        choose(next);
    return true;
}

// The text field keeps the keys for the level: Home and End there move no cursor.
bool PatternPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_cycle && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier)
            return stepLevel(key->key());
    }
    return QWidget::eventFilter(watched, event);
}

void PatternPanel::keyPressEvent(QKeyEvent *event)
{
    if (!stepLevel(event->key()))
        QWidget::keyPressEvent(event);
}

void PatternPanel::requestGraySweep()
{
    if (!applyText())
        return;
    // The sweep steps the current pattern's level where it has one (a window's box), else a full field.
    const Pattern base = hasLevel(m_current) ? m_current : Pattern{};
    QList<Pattern> items;
    for (int level : sweepLevels(m_from->value(), m_to->value(), m_step->value()))
        items << withLevel(base, level);
    emit sweepRequested(items, dwellOf(m_sweepDwell), 1);
}

void PatternPanel::requestCycle()
{
    const ListParseResult parsed = parseList(m_cycle->text());
    if (!parsed.error.isEmpty()) {
        showError(tr("Cycle: %1").arg(parsed.error));
        return;
    }
    // A cycle's items are stills, one frame each; a temporal pattern plays with Pattern ON.
    for (qsizetype i = 0; i < parsed.patterns.size(); ++i) {
        if (isTemporal(parsed.patterns[i])) {
            showError(tr("Cycle: entry %1 (%2) changes from frame to frame; a cycle shows still "
                         "patterns, Pattern ON plays it at the FPS field's rate")
                          .arg(i + 1)
                          .arg(toText(parsed.patterns[i])));
            return;
        }
    }
    m_cycle->setText(toText(parsed.patterns));
    showError(QString());
    emit sweepRequested(parsed.patterns, dwellOf(m_cycleDwell), m_repeats->value());
}

void PatternPanel::refreshProgress()
{
    const bool running = m_sweep.running();
    m_output->setEnabled(m_outputAllowed);
    m_graySweep->setEnabled(m_outputAllowed && !running);
    m_startCycle->setEnabled(m_outputAllowed && !running);
    m_stop->setEnabled(running || m_playing);
    m_list->setEnabled(!running);
    m_text->setReadOnly(running);
    if (!running)
        return;

    const qint64 total = qint64(m_sweep.size()) * std::max(1, m_sweep.repeats());
    m_progressBar->setRange(0, int(std::min<qint64>(total, INT_MAX)));
    m_progressBar->setValue(
        int(m_sweep.repeats() == Sweep::kEndless ? m_sweep.index() + 1 : m_sweep.shown()));
    const QString passes = m_sweep.repeats() == Sweep::kEndless
                               ? tr("pass %1, endless").arg(m_sweep.pass() + 1)
                               : tr("pass %1 of %2").arg(m_sweep.pass() + 1).arg(m_sweep.repeats());
    const auto left = m_sweep.totalTimeLeft();
    m_progress->setText(tr("Item %1 of %2 (%3), %4: %5 left%6")
                            .arg(m_sweep.index() + 1)
                            .arg(m_sweep.size())
                            .arg(toText(m_sweep.items().value(m_sweep.index())), passes,
                                 seconds(m_sweep.itemTimeLeft()),
                                 left ? tr(", %1 in all").arg(seconds(*left)) : QString()));
}

void PatternPanel::showError(const QString &text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}
