#pragma once
// Runs a checked sequence on an open board. Stills that follow one another switch the frame only;
// a video ends with output stop; a settings step ends any output first; the sequence ends with
// output stop. An interrupt ends the step in progress and then the sequence, the same way.

#include "exit_status.h"
#include "sequence.h"

#include <functional>

namespace Session {
class PanelSession;
}

namespace Cli {

class Interrupt;

class SequenceRunner
{
  public:
    SequenceRunner(Session::PanelSession &session, Interrupt &interrupt);

    // Called as each step starts, for a progress line.
    std::function<void(const Step &)> onStep;

    Outcome run(const Sequence &sequence);
    // Steps started, repeats counted each time.
    int stepsRun() const { return m_stepsRun; }

  private:
    Outcome runSteps(const QList<Step> &steps);
    Outcome runStep(const Step &step);
    // Holds what is on for the time; false when interrupted.
    bool hold(std::chrono::milliseconds time);

    Session::PanelSession &m_session;
    Interrupt &m_interrupt;
    int m_stepsRun = 0;
};

} // namespace Cli
