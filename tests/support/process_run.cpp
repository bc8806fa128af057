/*
 * Runs a program to its end with the given input and returns its output and exit code; jsonLines()
 * then turns such output into objects.
 */
#include "process_run.h"

#include <QJsonDocument>
#include <QProcess>

namespace testsupport {

ProcessRun runProcess(const QString &program, const QStringList &args, const QByteArray &input,
                      std::chrono::milliseconds timeout)
{
    QProcess process;
    process.start(program, args);
    ProcessRun run;
    if (!process.waitForStarted()) {
        run.err = "did not start";
        return run;
    }
    process.write(input);
    // Ends the input, so a program reading until end of file can finish.
    process.closeWriteChannel();
    if (!process.waitForFinished(int(timeout.count()))) {
        process.kill();
        // Waits for the killed process before QProcess is destroyed.
        process.waitForFinished();
        run.err = "timed out";
        return run;
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

QList<QJsonObject> jsonLines(const QByteArray &out)
{
    QList<QJsonObject> objects;
    // A line that is not a JSON object still adds an empty object, so it counts in comparisons.
    for (const QByteArray &line : out.split('\n'))
        if (!line.isEmpty())
            objects << QJsonDocument::fromJson(line).object();
    return objects;
}

} // namespace testsupport
