#pragma once
// Keys of ./config.ini: the object names of the fields they store, fixed here so that renaming a
// widget in the form cannot change the file.

#include <QtGlobal>

namespace SettingsKeys {

// Relative to the working folder.
inline constexpr char kFile[] = "./config.ini";
// Eight short values; a larger file is not ours to read (a 100 MB one froze the window), and it
// is left as it is.
inline constexpr qint64 kMaxFileBytes = 1024 * 1024;

inline constexpr char kVdd[] = "lineEdit_vdd";
inline constexpr char kVss[] = "lineEdit_vss";
inline constexpr char kVon[] = "lineEdit_von";
inline constexpr char kVoff[] = "lineEdit_voff";
inline constexpr char kVh[] = "lineEdit_grvh";
inline constexpr char kVl[] = "lineEdit_grvl";
inline constexpr char kCalib[] = "doubleSpinBox_calib";
inline constexpr char kFps[] = "lineEdit_fps";
// The "Fit" choice by its name (Stretch, Fit, Fill); a missing or unknown one is Stretch.
inline constexpr char kFit[] = "comboBox_fit";
// Not a field: where the file dialogs open, the folder of the last picture or video chosen.
inline constexpr char kLastFolder[] = "lastFolder";
// The pattern panel's last text form; written only once the panel has been used.
inline constexpr char kPattern[] = "lineEdit_pattern";

// Values of missing keys (the voltages default to the empty text).
inline constexpr int kCalibDefault = 0;
inline constexpr char kFpsDefault[] = "60";

} // namespace SettingsKeys
