#pragma once
// The pattern panel: a window of its own beside the main one (not modal) that lists the patterns with their
// parameters, holds the current pattern's text form, steps its gray level from the keyboard, and sets up gray
// sweeps and pattern cycles. It sends nothing itself: the main window puts what it asks for on the
// panel and tells it what the board shows.

#include <pattern.h>

#include <QTimer>
#include <QWidget>

#include <chrono>

class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;
namespace Patterns {
class Sweep;
}

class PatternPanel : public QWidget
{
    Q_OBJECT
  public:
    // Captions of pushButton_pattern: its state, as the main window's pattern buttons keep theirs.
    static constexpr char kPatternOn[] = "Pattern ON";
    static constexpr char kPatternOff[] = "Pattern OFF";
    static constexpr char kDefaultPattern[] = "gray:128";
    // Keyboard steps of the gray level.
    static constexpr int kFineStep = 1;
    static constexpr int kCoarseStep = 16;
    // How often the sweep's progress is redrawn.
    static constexpr std::chrono::milliseconds kProgressRefresh{100};

    PatternPanel(const Patterns::Sweep &sweep, QWidget *parent);

    // The pattern in the text field; parse errors are shown in the panel and keep the last good one.
    const Patterns::Pattern &current() const { return m_current; }
    // Sets the text field (a stored text may be wrong: the error is shown, the text kept).
    void setText(const QString &text);
    QString text() const;
    // Whether the board shows the panel's pattern: the caption of pushButton_pattern.
    bool outputOn() const;
    void setOutputOn(bool on);
    // The next (1) or previous (-1) entry of the list, keeping the gray level where both have one.
    void stepPattern(int delta);
    // Follows "All ON": the main window enables and disables the panel's output controls with it.
    void setOutputAllowed(bool allowed);
    // A temporal pattern of the panel plays (or has ended): "Stop" ends it, and `line` says how it
    // stands under the progress bar.
    void setPlaying(bool playing, const QString &line);
    bool playing() const { return m_playing; }

  signals:
    // A new valid pattern is current (list, text field, keyboard).
    void patternChanged(const Patterns::Pattern &pattern);
    void outputToggled();
    // A gray sweep or a cycle asked for, already checked.
    void sweepRequested(const QList<Patterns::Pattern> &items, std::chrono::milliseconds dwell, int repeats);
    void stopRequested();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

  private:
    void build();
    // False (and the error shown) when the text does not parse.
    bool applyText();
    void choose(const Patterns::Pattern &pattern);
    // Up/Down, Page Up/Down, Home/End on the gray level; false for any other key.
    bool stepLevel(int key);
    void requestGraySweep();
    void requestCycle();
    void refreshProgress();
    void showError(const QString &text);

    const Patterns::Sweep &m_sweep;
    Patterns::Pattern m_current;
    // The gray level of the last pattern that had one: a form chosen from the list keeps it.
    int m_lastLevel = Patterns::kMaxLevel / 2 + 1;
    QListWidget *m_list = nullptr;
    QLineEdit *m_text = nullptr;
    QLabel *m_error = nullptr;
    QLabel *m_level = nullptr;
    QPushButton *m_output = nullptr;
    QSpinBox *m_from = nullptr;
    QSpinBox *m_to = nullptr;
    QSpinBox *m_step = nullptr;
    QDoubleSpinBox *m_sweepDwell = nullptr;
    QPushButton *m_graySweep = nullptr;
    QLineEdit *m_cycle = nullptr;
    QDoubleSpinBox *m_cycleDwell = nullptr;
    QSpinBox *m_repeats = nullptr;
    QPushButton *m_startCycle = nullptr;
    QPushButton *m_stop = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_progress = nullptr;
    QTimer m_progressTimer;
    bool m_outputAllowed = true;
    bool m_playing = false;
};
