#pragma once
// The seven settings fields as the operator names them: their ./config.ini keys (the window's
// object names), the command line's option names, short names and their input rules. Shared by the
// keystroke refusals, "Set", the profiles and vexora-cli.

#include "input_rules.h"

#include <array>

namespace SettingsFields {

// Relative to the working folder; profiles are kept beside it.
inline constexpr char kSettingsFile[] = "./config.ini";

struct Field
{
    const char *key;    // the field's object name and ./config.ini key
    const char *option; // vexora-cli's option, without the dashes
    const char *name;   // as the operator reads it: "Vdd"
    const InputRules::Rule *rule;
    const char *unit; // appended to a value: "V", "fps"
};

inline constexpr std::array<Field, 7> kFields{{
    {"lineEdit_vdd", "vdd", "Vdd", &InputRules::kVoltage10, "V"},
    {"lineEdit_vss", "vss", "Vss", &InputRules::kVoltage10, "V"},
    {"lineEdit_von", "von", "Von", &InputRules::kVoltage15, "V"},
    {"lineEdit_voff", "voff", "Voff", &InputRules::kVoltage15, "V"},
    {"lineEdit_grvh", "vh", "Vh", &InputRules::kVoltage10, "V"},
    {"lineEdit_grvl", "vl", "Vl", &InputRules::kVoltage10, "V"},
    {"lineEdit_fps", "fps", "FPS", &InputRules::kFrameRate, "fps"},
}};

// The calibration value, the eighth key of ./config.ini, kept in a profile like the fields.
inline constexpr char kCalibKey[] = "doubleSpinBox_calib";

// The field of a key, or null.
const Field *fieldOf(const char *key);

} // namespace SettingsFields
