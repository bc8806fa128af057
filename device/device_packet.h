#pragma once
// Every packet the driver board understands: 0xFF, a command byte, a payload of the command's fixed
// length, CR LF. The builders are pure and may be called from any thread.

#include <QByteArray>
#include <QList>

#include <array>
#include <cstdint>
#include <optional>

namespace cv {
class Mat;
}

namespace DevicePacket {

constexpr std::uint8_t kStartByte = 0xFF;
constexpr std::uint8_t kEnd1 = 0x0D;
constexpr std::uint8_t kEnd2 = 0x0A;
constexpr int kFrameSide = 360;
constexpr int kFramePayload = kFrameSide * kFrameSide * 2; // 259 200
constexpr int kTimingWords = 7;

enum Command : std::uint8_t {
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
    {VoltageTable, 7 * 2 + 3 * 256 * 2, "voltage table"},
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
constexpr int packetLength(int payload) { return payload + 4; }

void appendHexNumber(QByteArray &out, int byteCount, int value);

QByteArray connectionMark();
QByteArray outputStart();
QByteArray outputStop();
QByteArray allWhiteFrame();
QByteArray checkerFrame();
QByteArray grayFrame(const cv::Mat &image, bool streamed);
QByteArray voltageTables(const QList<double> &values);
QByteArray timing(const QList<double> &values);
QByteArray calibration(double value);

} // namespace DevicePacket
