#pragma once
// Operator-visible texts shared by several slots of the main window.

namespace KelvaneText {

// The caption of startButton is the output state.
inline constexpr char kStart[] = "Start";
inline constexpr char kStop[] = "Stop";

inline constexpr char kErrorTitle[] = "error";
inline constexpr char kAttentionTitle[] = "Attention";
inline constexpr char kDeviceNotConnected[] = "device not connected";
inline constexpr char kNoFile[] = "No File";
inline constexpr char kProhibitedWhileRunning[] = "Operation prohibited during operation!";

} // namespace KelvaneText
