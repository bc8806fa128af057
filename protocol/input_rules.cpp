#include "input_rules.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace InputRules {

namespace {
// Two decimals read back from their text differ from the typed value by rounding alone.
constexpr double kSameValue = 1e-9;
} // namespace

bool admits(const Rule &rule, const QString &text)
{
    // The patterns are anchored, so a match is a match of the whole text.
    return rule.pattern && QRegularExpression(QString::fromLatin1(rule.pattern)).match(text).hasMatch();
}

bool admitsFrameRate(const QString &text, int &fps)
{
    if (!admits(kFrameRate, text) || !kFrameRate.holds(text.toInt()))
        return false;
    fps = text.toInt();
    return true;
}

bool admitsCalibration(const QString &text, double &value)
{
    // toDouble() takes other scripts' digits too.
    if (!std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; }))
        return false;
    bool ok = false;
    const double typed = text.toDouble(&ok);
    if (!ok || !std::isfinite(typed) || !kCalibration.holds(typed))
        return false;
    const double held = QString::number(typed, 'f', kCalibrationDecimals).toDouble();
    if (std::abs(held - typed) > kSameValue)
        return false;
    value = held;
    return true;
}

} // namespace InputRules
