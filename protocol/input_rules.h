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

// True when the whole text is a value the rule admits; a text that could still become one while
// typing (a lone "-", the empty text) is not.
bool admits(const char *rule, const QString &text);

} // namespace InputRules
