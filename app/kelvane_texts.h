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
// %1: the frame-rate rule's words (InputRules::kFrameRate).
inline constexpr char kBadFrameRate[] = "The frame rate must be %1.";

inline constexpr char kOpenCaption[] = "OPEN";
inline constexpr char kCloseCaption[] = "CLOSE";
inline constexpr char kAllOn[] = "All ON";
inline constexpr char kAllOff[] = "All OFF";
inline constexpr char kCheckerOn[] = "Checker ON";
inline constexpr char kCheckerOff[] = "Checker OFF";

// %1: the packet's command name, %2: the reason ("time-out", "board gone", ...).
inline constexpr char kWriteFailed[] = "The board did not take the %1 packet (%2).";
// %1: frame number, %2: reason.
inline constexpr char kPlaybackLost[] = "Playback ended at frame %1: the board did not take it (%2).";
inline constexpr char kClosedAnyway[] = "The board has been closed.";
// %1: serial number, %2: what failed.
inline constexpr char kBoardLost[] =
    "Board %1 was lost. %2\nIt has been closed; open it again once it is back.";
// A board that is still there but did not take a packet in time: the link is closed all the same,
// since the rest of a cut packet would turn the next one into garbage.
// %1: serial number, %2: what it did not take ("frame 3", "the still frame packet").
inline constexpr char kLinkTimedOut[] =
    "Board %1 did not take %2 within the write time-out, so the link was closed to keep a torn frame "
    "off the panel.\nOpen it again.";
inline constexpr char kFrameNumber[] = "frame %1";
// OPEN against a board that is there but takes nothing: closed again at once. %1: serial number.
inline constexpr char kMarkNotTaken[] =
    "Board %1 did not take the connection mark within the write time-out, so it was closed again.\n"
    "Open it again once it answers.";

} // namespace KelvaneText
