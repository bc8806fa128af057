#pragma once
// A meter is a command that takes one reading and prints it. It runs without a shell (its command
// line is split into words here, quotes grouping as a shell's do), once per reading, under a
// time-out. What it printed is read as a luminance: the first line holding "Yxy:" or "XYZ:" (as the
// colour instruments' spot readers print a result), else the first number printed, as Y in cd/m².

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class QProcess;
class QTimer;

namespace Measure {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kDefaultMeterTimeout = 30s;
// A meter that prints more than this is not printing a reading; the rest is dropped.
constexpr qsizetype kMaxMeterOutput = 64 * 1024;
// How much of a meter's output an error message quotes.
constexpr int kQuotedOutput = 300;

struct Reading
{
    double Y = 0; // cd/m²
    // Chromaticity, when the meter gave it (Yxy or XYZ); NaN otherwise.
    double x = qQNaN();
    double y = qQNaN();
};

// The reading in a meter's output, or nothing when it holds none.
std::optional<Reading> parseReading(const QString &output);

struct MeterCommand
{
    QString text; // as the operator wrote it, for messages
    QString program;
    QStringList arguments;
    std::chrono::milliseconds timeout = kDefaultMeterTimeout;
};

// Splits a command line into its words (blanks separate; '...' as it is; "..." with \" and \\; a
// backslash takes the next character); false (with `error`) for an empty one or unbalanced quotes.
bool parseMeterCommand(const QString &text, MeterCommand *command, QString *error);

struct MeterResult
{
    std::optional<Reading> reading; // empty on failure
    QString error;                  // names the command and quotes its output
    bool ok() const { return reading.has_value(); }
};

// One reading at a time: start() runs the command, finished() tells its result (always exactly once
// per start(), also for a command that cannot start, and for cancel()).
class Meter : public QObject
{
    Q_OBJECT
  public:
    explicit Meter(MeterCommand command, QObject *parent = nullptr);
    ~Meter() override; // kills a command still running

    const MeterCommand &command() const { return m_command; }
    bool isRunning() const { return m_process != nullptr; }
    void start();
    // Kills a running command; finished() then says it was stopped.
    void cancel();

    // Runs one reading and waits for it on a local event loop (for the command line).
    static MeterResult readOnce(const MeterCommand &command);

  signals:
    void finished(const Measure::MeterResult &result);

  private:
    void collect();
    void killGroup();
    void finish(MeterResult result);

    MeterCommand m_command;
    QProcess *m_process = nullptr;
    QTimer *m_timer = nullptr;
    QByteArray m_output; // standard output and error, for messages
    QByteArray m_stdout; // what is read as the reading
    bool m_timedOut = false;
    bool m_cancelled = false;
};

} // namespace Measure

Q_DECLARE_METATYPE(Measure::MeterResult)
