#pragma once
// One run of a command-line program: its exit code and both outputs.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>

namespace testsupport {

struct ProcessRun
{
    int code = -1; // -1 when it did not start, timed out or crashed
    QByteArray out;
    QByteArray err; // says "did not start" or "timed out" when it did not finish
};

// Runs `program` with `args`, feeds it `input` and closes its standard input; killed after `timeout`.
ProcessRun runProcess(const QString &program, const QStringList &args, const QByteArray &input,
                      std::chrono::milliseconds timeout);

// The objects of a JSON-lines output, one per non-empty line (an empty object for a line that is not one).
QList<QJsonObject> jsonLines(const QByteArray &out);

} // namespace testsupport
