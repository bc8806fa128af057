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
// "Set" and a video "Start" refuse a frame rate of 0: the timing words and the pacing divide by it.
inline constexpr char kBadFrameRate[] = "The frame rate must be a whole number from 1 to 60.";
inline constexpr int kMinFps = 1;

} // namespace KelvaneText
