#pragma once
// The input rules of the panel settings, shared by the window's field validators and the command
// line, so that both admit exactly the same texts.

#include <QString>

namespace InputRules {

// Vdd, Vss, Vh and Vl: -10 to 10, where 10 takes no fraction.
inline constexpr char kVoltage10[] = "^(-?(10|[0-9](\\.[0-9]*)?))$";
// Von and Voff: every magnitude below 20, and 15.
inline constexpr char kVoltage15[] = "^-?(15|([0-1]?[0-9](\\.[0-9]*)?))$";
// The frame rate: 0 to 60, whole.
inline constexpr char kFrameRate[] = "^(60|[0-5]?[0-9])$";

// What each voltage rule admits, in the words of every refusal that names it. The Von and Voff
// pattern takes any magnitude below 20 (its placeholder says -15 to 15), so its words say that.
inline constexpr char kVoltage10Range[] = "a number from -10 to 10 V";
inline constexpr char kVoltage15Range[] = "a number of any magnitude below 20 V";

// The frame rate a video and the timing words take: the rule, and at least
// DevicePacket::kMinFrameRate (the rule admits 0, and both divide by the rate). The one check of it.
bool admitsFrameRate(const QString &text, int &fps);

// True when the whole text is a value the rule admits; a text that could still become one while
// typing (a lone "-", the empty text) is not.
bool admits(const char *rule, const QString &text);

} // namespace InputRules
