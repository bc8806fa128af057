#pragma once
// The sequence panel: a window of its own beside the main one (not modal) that loads a sequence
// file (the vexora-cli run format), lists its steps, and while it runs shows the step in progress
// with "Stop" and "Skip". It sends nothing itself: the main window checks the file with the same
// checker as vexora-cli, runs it through the panel session and tells the panel what happens.

#include <QString>
#include <QWidget>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
namespace Cli {
struct Sequence;
struct Step;
} // namespace Cli

class SequencePanel : public QWidget
{
    Q_OBJECT
  public:
    static constexpr char kLoad[] = "Load...";
    static constexpr char kRun[] = "Run";
    static constexpr char kStop[] = "Stop";
    static constexpr char kSkip[] = "Skip";
    static constexpr char kSaveReport[] = "Save report...";

    explicit SequencePanel(QWidget *parent);

    // A checked sequence, ready to run: its steps listed, repeats indented.
    void setSequence(const QString &path, const Cli::Sequence &sequence);
    bool hasSequence() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    // A file the checker refused: its words, the loaded sequence (if any) kept.
    void setRefusal(const QString &text);
    void setRunning(bool running);
    // The step in progress, selected in the list; `stepsRun` counts repeats each time.
    void setCurrentStep(const Cli::Step &step, int stepsRun);
    // The end of a run: how it ended, in words.
    void setResult(const QString &text, bool good);
    // Where the run's report went, or why not; `held`: a run's report is kept, to save elsewhere.
    void setReport(const QString &text, bool good, bool held);

  signals:
    void loadRequested();
    void runRequested();
    void stopRequested();
    void skipRequested();
    void saveReportRequested();

  private:
    void addSteps(const QList<Cli::Step> &steps, int depth);
    void updateButtons();

    QString m_path;
    bool m_running = false;
    bool m_reportHeld = false;
    QLabel *m_file = nullptr;
    QListWidget *m_steps = nullptr;
    QLabel *m_current = nullptr;
    QLabel *m_result = nullptr;
    QLabel *m_report = nullptr;
    QPushButton *m_load = nullptr;
    QPushButton *m_run = nullptr;
    QPushButton *m_stop = nullptr;
    QPushButton *m_skip = nullptr;
    QPushButton *m_saveReport = nullptr;
};
