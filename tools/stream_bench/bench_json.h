#pragma once
// The pieces of the benchmarks' one JSON line that come from outside (file names, pattern texts),
// shared by the stream and window benchmarks.

#include <QByteArray>
#include <QString>

// A JSON string, quotes included: a file name may hold quotes, backslashes or control characters.
QByteArray jsonString(const QString &text);
