/*
 * Reads a finished or growing log back as bare messages, reporting trouble as a message of its own
 * so that a test's list comparison fails with the reason.
 */
#include "log_file.h"

#include "log_manager.h"

#include <QDir>
#include <QFile>

namespace testsupport {

QStringList logMessages(const QString &folder)
{
    const QDir dir(folder);
    const QStringList files = dir.entryList({QStringLiteral("*.txt")}, QDir::Files);
    // With several files it would be unclear which one the test wrote.
    if (files.size() != 1)
        return {QStringLiteral("expected one log file, found %1").arg(files.size())};
    QFile file(dir.filePath(files.first()));
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("log file unreadable")};
    QStringList messages;
    const QString separator = QString::fromUtf8(LogNames::kSeparator);
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        messages << line.mid(line.indexOf(separator) + separator.size());
    return messages;
}

QStringList workMessages(const QString &folder)
{
    QStringList messages = logMessages(folder);
    // removeAll() drops entries equal to the whole text, so a longer message containing it stays.
    messages.removeAll(QString::fromUtf8(LogNames::kThreadStarted));
    messages.removeAll(QString::fromUtf8(LogNames::kThreadFinished));
    return messages;
}

} // namespace testsupport
