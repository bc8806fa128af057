#pragma once
// Runs a checked sequence on an open board. Stills that follow one another switch the frame only;
// a video ends with output stop; a settings step ends any output first; the sequence ends with
// output stop. An interrupt ends the step in progress and then the sequence, the same way.
// With a report, each step's times, frames and outcome are recorded as it runs. With resume, a
// board lost mid-run that comes back within the time is opened again, gets the run's settings
// and the current frame again, and the run goes on by its clock.

#include "exit_status.h"
#include "sequence.h"

#include <meter.h>

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace Session {
class PanelSession;
}

namespace Cli {

class Interrupt;
class RunReport;

class SequenceRunner
{
  public:
    SequenceRunner(Session::PanelSession &session, Interrupt &interrupt);
    ~SequenceRunner();

    // Called as each step starts, for a progress line.
    std::function<void(const Step &)> onStep;
    // The operator's answer to a prompt step, one of its keys; empty when none came. Unset: a
    // prompt step is an error (an unattended station).
    std::function<std::optional<QChar>(const Step &)> askOperator;

    void setReport(RunReport *report) { m_report = report; }
    // The meter of the measure steps that name none of their own.
    void setMeter(const std::optional<Measure::MeterCommand> &meter) { m_meter = meter; }
    // Waits up to `limit` for a lost board of this serial to come back.
    void setResume(const QString &serial, std::chrono::milliseconds limit)
    {
        m_serial = serial;
        m_resumeLimit = limit;
    }

    Outcome run(const Sequence &sequence);
    // Ends the step in progress as its time ending would (a hold, a playback with its output
    // stop) and goes on with the next; nothing between steps. A settings step or a prompt is not
    // cut short.
    void skipStep();
    // Steps started, repeats counted each time.
    int stepsRun() const { return m_stepsRun; }
    // The settings the board last took from the run, if any.
    const std::optional<DevicePacket::PanelSettings> &lastSettings() const { return m_lastSettings; }

  private:
    Outcome runSteps(const QList<Step> &steps);
    Outcome runStep(const Step &step);
    // The step's own work; a failed step (not an error) is said through `failed`.
    Outcome doStep(const Step &step, std::optional<QString> &failed);
    // Holds what is on for the time; false when interrupted.
    bool hold(std::chrono::milliseconds time);
    // A measure step: its readings go to the report, a value outside its limits fails it.
    Outcome measure(const Step &step, std::optional<QString> &failed);
    // A session operation; a lost link is resumed (when allowed) and the operation tried again.
    Outcome act(const Step &step, const std::function<Outcome()> &operation);
    // The board is back within the limit: opened, the settings and the still again.
    bool resume(const Step &step);
    bool linkIsLost() const;

    RunReport *m_report = nullptr;
    std::optional<Measure::MeterCommand> m_meter;
    QString m_serial;
    std::optional<std::chrono::milliseconds> m_resumeLimit;
    // What a board that comes back gets again.
    std::optional<DevicePacket::PanelSettings> m_lastSettings;
    std::optional<ShowRequest> m_lastStill;
    QStringList m_failed;
    bool m_stopOnFail = false;

    Session::PanelSession &m_session;
    Interrupt &m_interrupt;
    // Ends the waits of the step in progress: the interrupt, or a skip of that step alone.
    std::unique_ptr<Interrupt> m_stepEnd;
    bool m_skipped = false;
    int m_stepsRun = 0;
};

} // namespace Cli
