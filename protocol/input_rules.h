#pragma once
// The input rules of the panel settings, shared by the window's field validators, its refusals and
// the command line: each rule's pattern, the values it admits and the words that name them live
// here together, so that every face admits the same texts and says the same range.

#include "panel_settings.h"

#include <QString>

namespace InputRules {

struct Rule
{
    const char *pattern; // the whole text must match; null where the value is not typed (the spin box)
    double min;
    double max;
    bool boundsAdmitted; // false: only the values strictly between min and max
    const char *words;   // what the rule admits, as every refusal that names it says it

    bool holds(double value) const
    {
        return boundsAdmitted ? value >= min && value <= max : value > min && value < max;
    }
};

// Vdd, Vss, Vh and Vl: -10 to 10, where 10 takes no fraction.
inline constexpr Rule kVoltage10{"^(-?(10|[0-9](\\.[0-9]*)?))$", -10, 10, true, "a number from -10 to 10 V"};
// Von and Voff: one or two digits whose first is 0 or 1, or 15, so every magnitude below 20 passes.
// Their placeholder says -15 to 15; the words say what the pattern admits.
inline constexpr Rule kVoltage15{"^-?(15|([0-1]?[0-9](\\.[0-9]*)?))$", -20, 20, false,
                                 "a number of any magnitude below 20 V"};
// The frame rate: whole, up to 60. The pattern admits 0, but the timing words and a video divide by
// the rate, so the rule's least value is DevicePacket::kMinFrameRate.
inline constexpr Rule kFrameRate{"^(60|[0-5]?[0-9])$", DevicePacket::kMinFrameRate, 60, true,
                                 "a whole number from 1 to 60"};
// The calibration value as the window's spin box holds it: 0.00 to 1.00 in hundredths.
inline constexpr int kCalibrationDecimals = 2;
inline constexpr Rule kCalibration{nullptr, 0, 1, true, "a number from 0.00 to 1.00, at most two decimals"};

// True when the whole text matches the rule's pattern; a text that could still become one while
// typing (a lone "-", the empty text) does not.
bool admits(const Rule &rule, const QString &text);

// The frame rate of a text: the pattern and the least value. The one check of the minimum, for the
// window's field, the command line and sequence files.
bool admitsFrameRate(const QString &text, int &fps);

// The calibration value of a text in ASCII digits: finite, within the rule, and exactly what the spin
// box holds (at most two decimals), so that the packet is the window's for the same value.
bool admitsCalibration(const QString &text, double &value);

} // namespace InputRules
