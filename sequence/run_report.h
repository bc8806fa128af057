#pragma once
// The record of one run of a sequence, for test stations: a JSON report (schema in README.md) and a
// JUnit XML file. Both are written whole or not at all, also when the run fails, is refused or is
// interrupted.

#include "exit_status.h"

#include <gray_lut.h>

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace Cli {

struct Step;

inline constexpr int kReportSchema = 1;

// Who and what the run is for, as the station names them, and the face that ran it.
struct RunInfo
{
    QString dut;
    QString station;
    QString operatorId;
    QString sequenceFile;
    QString tool = QStringLiteral("vexora-cli");
};

enum class StepOutcome
{
    Pass,
    Fail,
    Error,
};

class RunReport
{
  public:
    explicit RunReport(RunInfo info);

    const RunInfo &info() const { return m_info; }
    // The run starts now: every time in the report counts from here.
    void start();
    qint64 elapsedUs() const;

    void setBoard(const QString &serial, const QString &kind);
    // The gray LUT in use: its file's name and CRC-32.
    void setLut(const Media::GrayLut &lut);
    // A settings step's values as typed and the packets that carried them.
    void addSettings(const QString &label, const QJsonObject &typed, const QList<QByteArray> &packets);

    void stepStarted(const Step &step);
    // A frame the board took while the current step ran.
    void frame(quint32 crc32);
    void measured(const QJsonObject &values);
    void stepEnded(StepOutcome outcome, const QString &message = {});
    // A failure outside any step (the file refused, the board not opened, the password): its own
    // entry, so that every report says why it ended.
    void runError(const QString &label, const QString &message);
    void gap(const QString &step, qint64 lostAtUs, qint64 backAtUs);

    // The verdict from the steps' outcomes and the exit status the run ends with.
    QString verdict(ExitStatus status) const;
    void finish(ExitStatus status);

    // The run as the log names it: `run of FILE (dut "D", station "S", operator "O")`.
    QString runName() const;
    // The log's line at the start, and at the end (after finish) with the verdict and status.
    void logStarted() const;
    void logEnded() const;

    QJsonObject json() const;
    QByteArray junit() const;
    // Each file written atomically; an empty path is skipped.
    Outcome write(const QString &jsonPath, const QString &junitPath) const;

  private:
    RunInfo m_info;
    QDateTime m_started;
    QDateTime m_ended;
    QElapsedTimer m_clock;
    QJsonObject m_board;
    QJsonArray m_settings;
    std::optional<QJsonObject> m_lut;
    QJsonArray m_steps;
    QJsonArray m_gaps;
    std::optional<QJsonObject> m_current;
    QJsonArray m_currentFrames;
    ExitStatus m_status = ExitStatus::Ok;
};

} // namespace Cli
