#include "input_rules.h"

#include "panel_settings.h"

#include <QRegularExpression>

namespace InputRules {

bool admits(const char *rule, const QString &text)
{
    // The patterns are anchored, so a match is a match of the whole text.
    return QRegularExpression(QString::fromLatin1(rule)).match(text).hasMatch();
}

bool admitsFrameRate(const QString &text, int &fps)
{
    if (!admits(kFrameRate, text) || text.toInt() < DevicePacket::kMinFrameRate)
        return false;
    fps = text.toInt();
    return true;
}

} // namespace InputRules
