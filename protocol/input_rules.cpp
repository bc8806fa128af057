#include "input_rules.h"

#include <QRegularExpression>

namespace InputRules {

bool admits(const char *rule, const QString &text)
{
    // The patterns are anchored, so a match is a match of the whole text.
    return QRegularExpression(QString::fromLatin1(rule)).match(text).hasMatch();
}

} // namespace InputRules
