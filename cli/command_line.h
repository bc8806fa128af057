#pragma once
// The words of one command (from the program's arguments or from one shell line) into options,
// flags and positional words. Every refusal names the option or word that is wrong.

#include "exit_status.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace Cli {

struct Arguments
{
    QStringList positionals;
    QMap<QString, QString> values; // "--vdd" -> "2"
    QSet<QString> flags;           // "--loop"

    bool has(const QString &option) const { return values.contains(option) || flags.contains(option); }
};

// What a verb accepts.
struct OptionTable
{
    QSet<QString> valued; // "--opt VALUE" or "--opt=VALUE"
    QSet<QString> flags;  // "--opt"
};

// Options may stand anywhere among the positional words; "--" ends the options, so a file whose name
// starts with "--" can still be named.
Outcome parseArguments(const QStringList &words, const OptionTable &table, Arguments &out);

// A shell line into words: blanks separate them, double quotes group them (a path with blanks),
// and inside quotes a backslash takes the next character as it is.
Outcome splitLine(const QString &line, QStringList &words);
// A word as a shell line writes it, quoted, so that a message shows it with its quotes and
// backslashes and splitLine() gives it back.
QString shellWord(const QString &word);

} // namespace Cli
