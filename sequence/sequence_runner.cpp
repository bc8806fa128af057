/*
 * Plays a checked Sequence on one panel session. run() goes through runSteps and runStep, which
 * call each other for repeats, down to doStep, which does the work of a single step. An error
 * comes back as an Outcome and ends the run, while a failed judgement is collected in m_failed and
 * lets the run go on unless the sequence stops on failure. Each step has its own Interrupt,
 * m_stepEnd, which a skip or the run's interrupt sets off. With m_resumeLimit set, a lost board is
 * opened again and given its last settings and still.
 */
#include "sequence_runner.h"

#include "log_manager.h"
#include "panel_actions.h"
#include "panel_session.h"
#include "run_report.h"

#include <QEventLoop>
#include <QTimer>

#include <cmath>

namespace Cli {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How often a lost board is looked for while a run waits for it.
constexpr std::chrono::milliseconds kResumePoll = 250ms;

// Works on its own copy of the error: the label goes before the message and the status stays.
Error withStep(const Step &step, Error error)
{
    error.message = step.label + QStringLiteral(": ") + error.message;
    return error;
}

std::chrono::milliseconds left(Clock::time_point deadline)
{
    return std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

} // namespace

// Both objects are used throughout a run and must outlive the runner.
SequenceRunner::SequenceRunner(Session::PanelSession &session, Interrupt &interrupt)
    : m_session(session), m_interrupt(interrupt)
{
}

SequenceRunner::~SequenceRunner() = default;

// Does nothing between steps, when m_stepEnd is null, or once the step's end has been asked for.
// An interrupted step is therefore not marked as skipped afterwards.
void SequenceRunner::skipStep()
{
    if (!m_stepEnd || m_stepEnd->requested())
        return;
    m_skipped = true;
    m_stepEnd->request();
}

Outcome SequenceRunner::run(const Sequence &sequence)
{
    // Cleared here so that the same runner can run again without old failures ending or failing
    // the new run.
    m_stepsRun = 0;
    m_failed.clear();
    m_stopOnFail = sequence.stopOnFail;
    QMetaObject::Connection frames;
    // This connection has no context object that would end it, so it is cut by hand below. Left in
    // place, a second run would report each frame twice.
    if (m_report)
        frames = QObject::connect(&m_session, &Session::PanelSession::frameTaken,
                                  [this](quint64, qint64, quint32 crc32) { m_report->frame(crc32); });
    Outcome result = runSteps(sequence.steps);
    QObject::disconnect(frames);
    // The panel is left as the window leaves it after "Stop", whatever ended the run.
    Outcome stopped = fromSession(m_session.stop());
    // The first cause wins: a step's error, then an error of the final stop, and only then the
    // collected failures, joined into one message.
    if (result)
        return result;
    if (stopped)
        return stopped;
    if (!m_failed.isEmpty())
        return fail(ExitStatus::Fail, m_failed.join(QStringLiteral("; ")));
    return std::nullopt;
}

// An interrupt or a stop on failure returns empty, like a normal end; run() finds the failures in
// m_failed.
Outcome SequenceRunner::runSteps(const QList<Step> &steps)
{
    for (const Step &step : steps) {
        if (m_interrupt.requested() || (m_stopOnFail && !m_failed.isEmpty()))
            return std::nullopt;
        if (Outcome bad = runStep(step))
            return bad;
    }
    return std::nullopt;
}

// Keeps the panel as it is for a time. False means that the step's end was asked for; true covers
// the time running out and a lost board. In a hold of 10 s with the board gone from 4 s to 7 s, 3
// s remain after it is back. Call it only while m_stepEnd exists, that is, from doStep.
bool SequenceRunner::hold(std::chrono::milliseconds time)
{
    // By the run's clock: time spent waiting for a lost board counts.
    const Clock::time_point deadline = Clock::now() + time;
    for (;;) {
        const WaitEnd end = waitOn(m_session, *m_stepEnd, left(deadline));
        if (end == WaitEnd::Interrupted)
            return false;
        if (end != WaitEnd::LinkLost || !m_resumeLimit)
            return true;
        // The blank step has no number, so the log speaks of a hold, and it is not a Show, so the
        // last still is put back.
        if (!resume(Step{}))
            return true; // the next write says the board is gone
    }
}

// Lets act() and the video loop retry only after a lost link; other errors go straight to the
// caller.
bool SequenceRunner::linkIsLost() const
{
    const Session::LinkState::Kind kind = m_session.link().kind;
    return kind == Session::LinkState::Kind::Lost || kind == Session::LinkState::Kind::TimedOut;
}

// Tries to reopen the board until it works, the limit passes or the run is interrupted. True means
// that settings and still are restored as well. m_resumeLimit must be set, as it is read without a
// test here; the callers check it.
bool SequenceRunner::resume(const Step &step)
{
    const qint64 lostAt = m_report ? m_report->elapsedUs() : 0;
    const QString where =
        step.number.isEmpty() ? QStringLiteral("a hold") : QStringLiteral("step ") + step.number;
    LogManager::instance()->addLog(QStringLiteral("run: board %1 lost at %2; waiting up to %3 s for it")
                                       .arg(m_serial, where)
                                       .arg(m_resumeLimit->count() / 1000.0));
    const Clock::time_point deadline = Clock::now() + *m_resumeLimit;
    while (!m_interrupt.requested()) {
        if (!openBoard(m_session, m_serial)) {
            bool good = true;
            // Settings go first because doStep counts a still as gone once settings are sent. If
            // either write fails, the whole attempt, opening included, is made again.
            if (m_lastSettings)
                good = !fromSession(m_session.sendSettings(*m_lastSettings));
            // The still that was on, unless the step being tried again shows its own.
            if (good && m_lastStill && step.kind != Step::Kind::Show)
                good = !show(m_session, *m_lastStill);
            if (good) {
                const qint64 backAt = m_report ? m_report->elapsedUs() : 0;
                if (m_report)
                    m_report->gap(step.number, lostAt, backAt);
                LogManager::instance()->addLog(QStringLiteral("run: board %1 back after %2 s")
                                                   .arg(m_serial)
                                                   .arg(double(backAt - lostAt) / 1e6, 0, 'f', 3));
                return true;
            }
        }
        // Tested after the attempt, so even a limit of 0 gives the board one try.
        if (Clock::now() >= deadline)
            break;
        QEventLoop wait;
        // Sleeps in an event loop so that an interrupt can end the wait early. With 100 ms left it
        // waits 100 ms, not 250, and one last try falls at the deadline.
        QTimer::singleShot(std::min(kResumePoll, left(deadline)), &wait, &QEventLoop::quit);
        QObject::connect(&m_interrupt, &Interrupt::requestedNow, &wait, &QEventLoop::quit);
        wait.exec();
    }
    LogManager::instance()->addLog(QStringLiteral("run: board %1 did not come back within %2 s")
                                       .arg(m_serial)
                                       .arg(m_resumeLimit->count() / 1000.0));
    return false;
}

// Takes the readings and holds them to the step's limits. A value outside sets `failed`, which
// does not end the run by itself; a meter that is missing or fails returns an error.
Outcome SequenceRunner::measure(const Step &step, std::optional<QString> &failed)
{
    // A copy, so the run's meter is filled in without changing the step, which a repeat may run
    // again.
    Measure::RunOptions options = step.measure.run;
    if (!step.measure.ownMeter) {
        if (!m_meter)
            return withStep(step,
                            fail(ExitStatus::Usage,
                                 QStringLiteral("no meter: give run --meter CMD, or the step a \"meter\"")));
        options.meter = *m_meter;
    }
    Measure::Measurement measurement(&m_session, options);
    QObject::connect(&m_interrupt, &Interrupt::requestedNow, &measurement, &Measure::Measurement::stop);
    const Measure::RunResult result = measurement.run();
    // No error here: runStep sees the interrupt and reports the step as interrupted.
    if (result.failure == Measure::RunResult::Failure::Stopped)
        return std::nullopt;
    if (!result.ok())
        return withStep(step, measureFailure(result));
    const Measure::Response response = result.response();
    if (m_report)
        m_report->measured(step.measure.response ? Measure::toJson(response)
                                                 : readingJson(result.readings.value(0), options.count));
    QStringList outside;
    for (const Limit &limit : step.measure.expect) {
        // NaN stands for no value, such as a response without a gamma, and fails even a limit open
        // at both ends. A Y of 185.25 against [190, 210] gives "Y 185.250 is outside [190, 210]".
        double value = qQNaN();
        if (limit.name == QLatin1String("Y"))
            value = result.readings.value(0).Y;
        else if (limit.name == QLatin1String("gamma"))
            value = response.gamma.value_or(qQNaN());
        else if (limit.name == QLatin1String("contrast"))
            value = response.contrast;
        else if (limit.name == QLatin1String("black"))
            value = response.black;
        else if (limit.name == QLatin1String("white"))
            value = response.white;
        // An infinite contrast (a black of 0) is above any finite maximum.
        const bool inside =
            !std::isnan(value) && (!limit.min || value >= *limit.min) && (!limit.max || value <= *limit.max);
        if (!inside) {
            const QString range = QStringLiteral("[%1, %2]")
                                      .arg(limit.min ? QString::number(*limit.min) : QStringLiteral("null"),
                                           limit.max ? QString::number(*limit.max) : QStringLiteral("null"));
            outside << QStringLiteral("%1 %2 is outside %3")
                           .arg(limit.name,
                                std::isnan(value) ? QStringLiteral("(none)") : QString::number(value, 'f', 3),
                                range);
        }
    }
    if (!outside.isEmpty())
        failed = outside.join(QStringLiteral("; "));
    return std::nullopt;
}

// Runs the operation and, if the link was lost and the board came back, once more. A second
// failure is returned as it is, and if the board stays away the first error is. The operation must
// therefore bear being repeated from its start.
Outcome SequenceRunner::act(const Step &step, const std::function<Outcome()> &operation)
{
    Outcome result = operation();
    if (!result || !m_resumeLimit || !linkIsLost() || !resume(step))
        return result;
    return operation();
}

Outcome SequenceRunner::runStep(const Step &step)
{
    if (step.kind == Step::Kind::Repeat) {
        for (int i = 0; step.times == 0 || i < step.times; ++i) {
            // Needed besides the test in runSteps: that one returns empty at once after an
            // interrupt, and a forever repeat would go round without end.
            if (m_interrupt.requested() || (m_stopOnFail && !m_failed.isEmpty()))
                break;
            if (Outcome bad = runSteps(step.steps))
                return bad;
        }
        return std::nullopt;
    }
    // Repeats have returned above, so only the steps inside them are counted and reported, once
    // for each pass.
    ++m_stepsRun;
    m_stepEnd = std::make_unique<Interrupt>();
    m_skipped = false;
    QObject::connect(&m_interrupt, &Interrupt::requestedNow, m_stepEnd.get(), &Interrupt::request);
    // Catches an interrupt that came before the connection was made, whose signal this step would
    // otherwise miss.
    if (m_interrupt.requested())
        m_stepEnd->request();
    if (onStep)
        onStep(step);
    if (m_report)
        m_report->stepStarted(step);
    std::optional<QString> failed;
    Outcome result = doStep(step, failed);
    // Read before the report is written. Once m_stepEnd is gone, skipStep has no effect until the
    // next step.
    const bool skipped = m_skipped;
    m_stepEnd.reset();
    if (m_report) {
        // The order ranks the outcomes: an error over a failure, a failure over an interrupt, an
        // interrupt over a skip. A step that was skipped but had already failed stays a failure.
        if (result)
            m_report->stepEnded(StepOutcome::Error, result->message);
        else if (failed)
            m_report->stepEnded(StepOutcome::Fail, *failed);
        else if (m_interrupt.requested())
            m_report->stepEnded(StepOutcome::Error, QStringLiteral("interrupted"));
        else if (skipped)
            m_report->stepEnded(StepOutcome::Pass, QStringLiteral("skipped"));
        else
            m_report->stepEnded(StepOutcome::Pass);
    }
    if (failed)
        m_failed << QStringLiteral("%1 failed: %2").arg(step.label, *failed);
    return result;
}

Outcome SequenceRunner::doStep(const Step &step, std::optional<QString> &failed)
{
    switch (step.kind) {
    case Step::Kind::Settings:
        if (Outcome bad = act(step, [&] { return fromSession(m_session.sendSettings(step.settings)); }))
            return withStep(step, *bad);
        // Remembered only after the board took them, so resume() never sends settings that were
        // refused.
        m_lastSettings = step.settings;
        if (m_report)
            m_report->addSettings(step.number, step.source.value(QStringLiteral("settings")).toObject(),
                                  Session::PanelSession::settingsPackets(step.settings));
        m_lastStill.reset();
        return std::nullopt;
    case Step::Kind::Show: {
        // Taken before the picture is sent, so sending counts: with 5 s asked for and 1 s spent
        // sending, the hold lasts 4 s. Without a duration the deadline is not used.
        const Clock::time_point deadline =
            Clock::now() + step.show.duration.value_or(std::chrono::milliseconds::zero());
        if (Outcome bad = act(step, [&] { return show(m_session, step.show); }))
            return withStep(step, *bad);
        if (playsOnClock(step.show)) {
            m_lastStill.reset();
            // To the end of the file, or for its time; a played pattern counts its own frames.
            const bool counted = step.show.kind == ShowRequest::Kind::Pattern;
            for (;;) {
                Outcome ended;
                const std::optional<std::chrono::milliseconds> limit =
                    step.show.duration && !counted ? std::optional(left(deadline)) : std::nullopt;
                // Any end but that of the playback itself, such as the time running out or a skip,
                // leaves the loop, and the stop below ends the playback.
                if (waitOn(m_session, *m_stepEnd, limit, &ended) != WaitEnd::PlaybackEnded)
                    break;
                if (!ended)
                    return std::nullopt;
                // A board lost mid-video that comes back plays the rest of the step's time.
                if (!m_resumeLimit || !linkIsLost() || !resume(step))
                    return withStep(step, *ended);
                // Without a duration there is no remaining time to fill, so the step ends here
                // once the board is back.
                if (!step.show.duration || left(deadline).count() == 0)
                    return std::nullopt;
                if (Outcome bad = show(m_session, step.show))
                    return withStep(step, *bad);
            }
            if (Outcome bad = fromSession(m_session.stop()))
                return withStep(step, *bad);
            return std::nullopt;
        }
        // Stays remembered after the step, since the picture stays on the panel through later
        // waits and prompts and must return with a lost board.
        m_lastStill = step.show;
        if (step.show.duration)
            hold(left(deadline));
        return std::nullopt;
    }
    case Step::Kind::Wait:
        hold(step.wait);
        return std::nullopt;
    case Step::Kind::Stop:
        // Forgotten before the stop is sent: if the board is lost during it, resume() must not put
        // the old still back on.
        m_lastStill.reset();
        if (Outcome bad = act(step, [&] { return fromSession(m_session.stop()); }))
            return withStep(step, *bad);
        return std::nullopt;
    case Step::Kind::Prompt: {
        if (!askOperator)
            return withStep(step,
                            fail(ExitStatus::Usage,
                                 QStringLiteral("a prompt needs an operator (the run has --no-prompt)")));
        const std::optional<QChar> answer = askOperator(step);
        // Looked at before the answer, because an interrupt may leave none, and that is not the
        // error of a missing answer.
        if (m_interrupt.requested())
            return std::nullopt;
        if (!answer)
            return withStep(step, fail(ExitStatus::Failure, QStringLiteral("no answer came")));
        if (*answer == QLatin1Char('f'))
            failed = QStringLiteral("the operator answered f to \"%1\"").arg(step.prompt);
        return std::nullopt;
    }
    case Step::Kind::Measure:
        return measure(step, failed);
    // runStep handles repeats itself and does not pass them on to here.
    case Step::Kind::Repeat:
        break;
    }
    return std::nullopt;
}

} // namespace Cli
