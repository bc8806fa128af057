#pragma once

#include <QString>
#include <QStringList>

namespace testsupport {

// The bare messages (time stamp and separator cut off) of the one log file in `folder`, in file
// order. Anything but exactly one readable file gives a single line saying so, which fails the
// caller's comparison with a readable reason.
QStringList logMessages(const QString &folder = QStringLiteral("Logs"));

// The same without the log thread's own opening and closing lines: what the code under test wrote.
QStringList workMessages(const QString &folder = QStringLiteral("Logs"));

} // namespace testsupport
