#pragma once
// A measurement on an open panel session: full-field gray levels shown in turn through the session
// (never a second way to the board), each read by the meter after the settle time, the mean of
// `count` readings per level. Without levels it reads the panel as it is. It ends by putting back
// what the panel showed before it (nothing, or the pattern), also when the meter fails or it is
// stopped; only a lost board is left as the session left it.

#include "meter.h"
#include "response.h"

#include <panel_session.h>

#include <QObject>

#include <chrono>
#include <memory>

class QTimer;

namespace Measure {

constexpr std::chrono::milliseconds kDefaultSettle = 500ms;
constexpr int kDefaultCount = 1;
constexpr int kMaxCount = 1000;
// The longest settle time: a minute per level is already a long bench.
constexpr std::chrono::milliseconds kMaxSettle = 60s;

struct RunOptions
{
    MeterCommand meter;
    QList<int> levels; // empty: read the panel as it is
    std::chrono::milliseconds settle = kDefaultSettle;
    int count = kDefaultCount;
    // Levels as `raw:gray:L`: the panel's own response, past the session's LUT.
    bool raw = false;
};

// "--settle S" (seconds, 0 to 60) and "--count N" (1 to 1000); false with `error` otherwise.
bool parseSettle(const QString &text, std::chrono::milliseconds *settle, QString *error);
bool parseCount(const QString &text, int *count, QString *error);

// The mean of the readings; x and y over those that have them (NaN when none has).
Reading meanReading(const QList<Reading> &readings);

struct RunResult
{
    enum class Failure
    {
        None,
        Meter,   // the meter failed, hung or printed no reading
        Board,   // the session refused a level or the board did not take it
        Stopped, // stop() (Ctrl+C, the panel's Stop)
    };
    Failure failure = Failure::None;
    QString error; // empty when every level was read
    QList<int> levels;
    QList<Reading> readings; // the mean per level (one without levels), as far as it came
    bool ok() const { return error.isEmpty(); }
    Response response() const { return analyseResponse(levels, readings); }
};

class Measurement : public QObject
{
    Q_OBJECT
  public:
    Measurement(Session::PanelSession *session, RunOptions options, QObject *parent = nullptr);
    ~Measurement() override;

    const RunOptions &options() const { return m_options; }
    bool isRunning() const { return m_running; }
    // finished() comes exactly once per start(), possibly before start() returns (a refusal).
    void start();
    // Ends the run with the error "stopped"; the panel is put back.
    void stop();

    // Runs to the end on a local event loop (the command line, which calls stop() on its interrupt).
    RunResult run();

  signals:
    // A level was read: `index` of `total`, its level (-1 without levels) and the mean reading.
    void levelRead(int index, int total, int level, const Measure::Reading &mean);
    void finished(const Measure::RunResult &result);

  private:
    void showNext();
    void readNext();
    void onReading(const MeterResult &result);
    void end(RunResult::Failure failure, const QString &error);
    QString putBack();

    Session::PanelSession *m_session;
    RunOptions m_options;
    Session::PanelContent m_before;
    std::unique_ptr<Meter> m_meter;
    QTimer *m_settle = nullptr;
    RunResult m_result;
    QList<Reading> m_pending; // readings of the current level
    int m_index = 0;
    bool m_running = false;
};

} // namespace Measure

Q_DECLARE_METATYPE(Measure::RunResult)
