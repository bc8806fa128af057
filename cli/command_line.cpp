#include "command_line.h"

namespace Cli {

namespace {
const QString kOptionPrefix = QStringLiteral("--");
const QChar kAssign = QLatin1Char('=');
const QChar kQuote = QLatin1Char('"');
const QChar kEscape = QLatin1Char('\\');
} // namespace

Outcome parseArguments(const QStringList &words, const OptionTable &table, Arguments &out)
{
    out = Arguments{};
    bool optionsEnded = false;
    for (int i = 0; i < words.size(); ++i) {
        const QString &word = words.at(i);
        if (optionsEnded || !word.startsWith(kOptionPrefix) || word == QLatin1String("-")) {
            out.positionals.append(word);
            continue;
        }
        if (word == kOptionPrefix) {
            optionsEnded = true;
            continue;
        }
        const qsizetype assign = word.indexOf(kAssign);
        const QString name = assign < 0 ? word : word.left(assign);
        if (table.flags.contains(name)) {
            if (assign >= 0)
                return fail(ExitStatus::Usage, QStringLiteral("%1 takes no value").arg(name));
            out.flags.insert(name);
            continue;
        }
        if (!table.valued.contains(name))
            return fail(ExitStatus::Usage, QStringLiteral("unknown option %1").arg(name));
        if (out.values.contains(name))
            return fail(ExitStatus::Usage, QStringLiteral("%1 is given twice").arg(name));
        QString value;
        if (assign >= 0) {
            value = word.mid(assign + 1);
        } else {
            if (i + 1 >= words.size())
                return fail(ExitStatus::Usage, QStringLiteral("%1 needs a value").arg(name));
            value = words.at(++i);
        }
        out.values.insert(name, value);
    }
    return std::nullopt;
}

Outcome splitLine(const QString &line, QStringList &words)
{
    words.clear();
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == kEscape && i + 1 < line.size())
                word.append(line.at(++i));
            else if (c == kQuote)
                quoted = false;
            else
                word.append(c);
        } else if (c == kQuote) {
            quoted = true;
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord)
                words.append(word);
            word.clear();
            inWord = false;
        } else {
            word.append(c);
            inWord = true;
        }
    }
    if (quoted)
        return fail(ExitStatus::Usage, QStringLiteral("a quote is not closed"));
    if (inWord)
        words.append(word);
    return std::nullopt;
}

QString shellWord(const QString &word)
{
    QString out(kQuote);
    for (const QChar c : word) {
        if (c == kQuote || c == kEscape)
            out.append(kEscape);
        out.append(c);
    }
    return out + kQuote;
}

} // namespace Cli
