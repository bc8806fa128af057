#include "sequence_runner.h"

#include "actions.h"
#include "panel_session.h"

namespace Cli {

namespace {
Error withStep(const Step &step, Error error)
{
    error.message = step.label + QStringLiteral(": ") + error.message;
    return error;
}
} // namespace

SequenceRunner::SequenceRunner(Session::PanelSession &session, Interrupt &interrupt)
    : m_session(session), m_interrupt(interrupt)
{
}

Outcome SequenceRunner::run(const Sequence &sequence)
{
    m_stepsRun = 0;
    Outcome result = runSteps(sequence.steps);
    // The panel is left as the window leaves it after "Stop", whatever ended the run.
    Outcome stopped = fromSession(m_session.stop());
    return result ? result : stopped;
}

Outcome SequenceRunner::runSteps(const QList<Step> &steps)
{
    for (const Step &step : steps) {
        if (m_interrupt.requested())
            return std::nullopt;
        if (Outcome bad = runStep(step))
            return bad;
    }
    return std::nullopt;
}

bool SequenceRunner::hold(std::chrono::milliseconds time)
{
    return waitOn(m_session, m_interrupt, time) != WaitEnd::Interrupted;
}

Outcome SequenceRunner::runStep(const Step &step)
{
    ++m_stepsRun;
    if (onStep)
        onStep(step);
    switch (step.kind) {
    case Step::Kind::Settings:
        if (Outcome bad = fromSession(m_session.sendSettings(step.settings)))
            return withStep(step, *bad);
        return std::nullopt;
    case Step::Kind::Show:
        if (Outcome bad = show(m_session, step.show))
            return withStep(step, *bad);
        if (step.show.kind == ShowRequest::Kind::Video) {
            // To the end of the file, or for its time.
            Outcome ended;
            if (waitOn(m_session, m_interrupt, step.show.duration, &ended) == WaitEnd::PlaybackEnded) {
                if (ended)
                    return withStep(step, *ended);
                return std::nullopt;
            }
            if (Outcome bad = fromSession(m_session.stop()))
                return withStep(step, *bad);
            return std::nullopt;
        }
        if (step.show.duration)
            hold(*step.show.duration);
        return std::nullopt;
    case Step::Kind::Wait:
        hold(step.wait);
        return std::nullopt;
    case Step::Kind::Stop:
        if (Outcome bad = fromSession(m_session.stop()))
            return withStep(step, *bad);
        return std::nullopt;
    case Step::Kind::Repeat:
        for (int i = 0; step.times == 0 || i < step.times; ++i) {
            if (m_interrupt.requested())
                break;
            if (Outcome bad = runSteps(step.steps))
                return bad;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace Cli
