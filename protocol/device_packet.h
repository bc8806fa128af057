#pragma once
// Every packet the driver board understands: 0xFF, a command byte, a payload of the command's fixed
// length, CR LF. The builders are pure and may be called from any thread.

#include <QByteArray>
#include <QList>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace cv {
class Mat;
}

namespace DevicePacket {

constexpr std::uint8_t kStartByte = 0xFF;
constexpr std::uint8_t kEnd1 = 0x0D;
constexpr std::uint8_t kEnd2 = 0x0A;
// The board needs this long after output start before it takes the first frame.
constexpr std::chrono::milliseconds kOutputStartPause{100};

constexpr int kFrameSide = 360;
constexpr int kFramePayload = kFrameSide * kFrameSide * 2; // 259 200
constexpr int kFrameRowBytes = kFrameSide * 2;
constexpr int kTimingWords = 7;
constexpr int kVoltageWords = 7;
constexpr int kVoltageTables = 3;
constexpr int kVoltageTableLength = 256;
constexpr int kVoltageValues = kVoltageWords + kVoltageTables * 2; // 13
// Calibration word = value / kCalibrationSpan x kCalibrationWords.
constexpr double kCalibrationSpan = 20.0;
constexpr double kCalibrationWords = 65536.0;

enum Command : std::uint8_t
{
    VideoFrame = 0x00,
    VoltageTable = 0x01,
    Timing = 0x02,
    StillFrame = 0x04,
    Calibration = 0x08,
    OutputStart = 0xAA,
    OutputStop = 0xFD,
    ConnectionMark = 0xFE,
};

struct CommandInfo
{
    std::uint8_t command;
    int payloadLength;
    const char *name;
};

// The one command table: the builders and the parser both use it.
constexpr std::array<CommandInfo, 8> kCommands{{
    {VideoFrame, kFramePayload, "video frame"},
    {VoltageTable, kVoltageWords * 2 + kVoltageTables *kVoltageTableLength * 2, "voltage table"},
    {Timing, kTimingWords * 4, "timing"},
    {StillFrame, kFramePayload, "still frame"},
    {Calibration, 2, "calibration"},
    {OutputStart, 0, "output start"},
    {OutputStop, 0, "output stop"},
    {ConnectionMark, 0, "connection mark"},
}};

constexpr std::optional<int> payloadLength(std::uint8_t command)
{
    for (const auto &c : kCommands)
        if (c.command == command)
            return c.payloadLength;
    return std::nullopt;
}
// The command's name in the table ("voltage table", "output start", ...), or nullptr.
constexpr const char *commandName(std::uint8_t command)
{
    for (const auto &c : kCommands)
        if (c.command == command)
            return c.name;
    return nullptr;
}
constexpr int packetLength(int payload)
{
    return payload + 4;
}

// Appends `value` as `byteCount` bytes, most significant first. A value outside the word's range
// (negative, or above 2^(8 * byteCount) - 1) is clamped to it, so a word never changes the length
// of its packet. byteCount <= 0 appends nothing.
void appendHexNumber(QByteArray &out, int byteCount, int value);
// The same for a double: truncated toward zero, then clamped to the word's range; NaN gives 0,
// +inf the largest word. Every builder writes its numbers through this.
void appendNumber(QByteArray &out, int byteCount, double value);

QByteArray connectionMark();
QByteArray outputStart();
QByteArray outputStop();
QByteArray allWhiteFrame();
QByteArray checkerFrame();
// 0x00 (streamed) or 0x04 frame from an 8-bit gray image of any size, stretched to 360 x 360 with
// bilinear interpolation. An 8-bit BGR or BGRA image is converted to gray first; an empty image or
// any other type gives a black frame. The packet is always 259 204 bytes.
QByteArray grayFrame(const cv::Mat &image, bool streamed);
// 0x01 packet from kVoltageValues values: 7 voltage words, then (high, low) of each of the three
// tables. Missing values count as 0 and extra ones are ignored, so the packet is always 1 554 bytes.
QByteArray voltageTables(const QList<double> &values);
// 0x02 packet, one 4-byte word per value in list order (the main window sends kTimingWords).
QByteArray timing(const QList<double> &values);
QByteArray calibration(double value);

} // namespace DevicePacket
