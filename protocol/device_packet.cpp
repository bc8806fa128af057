#include "device_packet.h"

#include "gray_image.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace DevicePacket {

namespace {

constexpr char kWhiteByte = char(0xFF);
constexpr int kCheckerSquare = 10;
// 1/256, not 1/255: the boards' tables stop one step short of `high`.
constexpr double kTableStep = 0.00390625;

constexpr std::uint64_t wordMax(int byteCount)
{
    return byteCount >= 8 ? std::numeric_limits<std::uint64_t>::max()
                          : (std::uint64_t{1} << (8 * byteCount)) - 1;
}

// Big-endian, exactly byteCount bytes; value already lies in the word's range.
void appendWord(QByteArray &out, int byteCount, std::uint64_t value)
{
    const qsizetype at = out.size();
    out.resize(at + byteCount);
    char *d = out.data() + at;
    for (int i = 0; i < byteCount; ++i) {
        const int shift = 8 * (byteCount - 1 - i);
        d[i] = shift >= 64 ? char(0) : char((value >> shift) & 0xFF);
    }
}

QByteArray fixedPacket(Command command)
{
    const char bytes[] = {char(kStartByte), char(command), char(kEnd1), char(kEnd2)};
    return QByteArray(bytes, sizeof bytes);
}

// A frame packet with start, command and end mark in place; the caller fills the payload.
QByteArray framePacket(Command command)
{
    QByteArray packet(packetLength(kFramePayload), Qt::Uninitialized);
    char *d = packet.data();
    d[0] = char(kStartByte);
    d[1] = char(command);
    d[packet.size() - 2] = char(kEnd1);
    d[packet.size() - 1] = char(kEnd2);
    return packet;
}

char *framePayload(QByteArray &packet)
{
    return packet.data() + 2;
}

// One row of gray values as pixels 00 gg, sixteen at a time where the processor allows: this runs
// for every video frame.
void writePixelRow(const uchar *src, char *dst)
{
    int c = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; c + 16 <= kFrameSide; c += 16) {
        const __m128i gray = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + c));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 2 * c), _mm_unpacklo_epi8(zero, gray));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 2 * c + 16), _mm_unpackhi_epi8(zero, gray));
    }
#endif
    for (; c < kFrameSide; ++c) {
        dst[2 * c] = 0;
        dst[2 * c + 1] = char(src[c]);
    }
}

// The picture as 8-bit gray without copying a gray image; false for what cannot be shown (only
// 8-bit gray, BGR and BGRA pictures are).
bool toGray(const cv::Mat &image, cv::Mat &gray)
{
    if (image.empty() || image.dims != 2 || image.depth() != CV_8U)
        return false;
    try {
        switch (image.channels()) {
        case 1:
            gray = image;
            return true;
        case 3:
        case 4:
            return Media::toGray8(image, gray);
        default:
            return false;
        }
    } catch (const cv::Exception &) {
        return false;
    }
}

} // namespace

void appendHexNumber(QByteArray &out, int byteCount, int value)
{
    if (byteCount <= 0)
        return;
    const std::uint64_t v = value < 0 ? 0 : std::uint64_t(value);
    appendWord(out, byteCount, std::min(v, wordMax(byteCount)));
}

void appendNumber(QByteArray &out, int byteCount, double value)
{
    if (byteCount <= 0)
        return;
    const std::uint64_t max = wordMax(byteCount);
    std::uint64_t v = 0; // NaN and everything up to 1.0 (exclusive) truncate to 0
    if (value >= double(max))
        v = max;
    else if (value >= 1.0)
        v = std::uint64_t(value); // truncation toward zero
    appendWord(out, byteCount, v);
}

QByteArray connectionMark()
{
    return fixedPacket(ConnectionMark);
}
QByteArray outputStart()
{
    return fixedPacket(OutputStart);
}
QByteArray outputStop()
{
    return fixedPacket(OutputStop);
}

QByteArray allWhiteFrame()
{
    QByteArray packet = framePacket(StillFrame);
    std::memset(framePayload(packet), kWhiteByte, kFramePayload);
    return packet;
}

QByteArray checkerFrame()
{
    QByteArray packet = framePacket(StillFrame);
    char *row = framePayload(packet);
    for (int y = 0; y < kFrameSide; ++y, row += kFrameRowBytes) {
        for (int x = 0; x < kFrameSide; x += kCheckerSquare) {
            const bool black = (y / kCheckerSquare) % 2 == (x / kCheckerSquare) % 2;
            std::memset(row + 2 * x, black ? 0 : kWhiteByte, 2 * kCheckerSquare);
        }
    }
    return packet;
}

QByteArray grayFrame(const cv::Mat &image, bool streamed)
{
    QByteArray packet = framePacket(streamed ? VideoFrame : StillFrame);
    char *payload = framePayload(packet);

    cv::Mat gray;
    cv::Mat resized;
    bool ok = toGray(image, gray);
    const cv::Size side(kFrameSide, kFrameSide);
    if (ok && gray.size() == side) {
        resized = gray; // a panel-sized frame (every video frame) goes out without a copy
    } else if (ok) {
        try {
            cv::resize(gray, resized, side, 0, 0, cv::INTER_LINEAR);
        } catch (const cv::Exception &) {
            ok = false;
        }
    }
    if (!ok) {
        std::memset(payload, 0, kFramePayload);
        return packet;
    }

    for (int r = 0; r < kFrameSide; ++r)
        writePixelRow(resized.ptr<uchar>(r), payload + qsizetype(r) * kFrameRowBytes);
    return packet;
}

QByteArray voltageTables(const QList<double> &values)
{
    const auto value = [&values](int i) { return i < values.size() ? values.at(i) : 0.0; };

    QByteArray packet;
    packet.reserve(packetLength(*payloadLength(VoltageTable)));
    packet.append(char(kStartByte));
    packet.append(char(VoltageTable));
    for (int i = 0; i < kVoltageWords; ++i)
        appendNumber(packet, 2, value(i));
    for (int t = 0; t < kVoltageTables; ++t) {
        const double high = value(kVoltageWords + 2 * t);
        const double low = value(kVoltageWords + 2 * t + 1);
        // Double precision in this order; only the word is truncated.
        for (int i = 0; i < kVoltageTableLength; ++i)
            appendNumber(packet, 2, (high - low) * kTableStep * i + low);
    }
    packet.append(char(kEnd1));
    packet.append(char(kEnd2));
    return packet;
}

QByteArray timing(const QList<double> &values)
{
    QByteArray packet;
    packet.reserve(packetLength(int(values.size()) * 4));
    packet.append(char(kStartByte));
    packet.append(char(Timing));
    for (double v : values)
        appendNumber(packet, 4, v);
    packet.append(char(kEnd1));
    packet.append(char(kEnd2));
    return packet;
}

QByteArray calibration(double value)
{
    QByteArray packet;
    packet.reserve(packetLength(2));
    packet.append(char(kStartByte));
    packet.append(char(Calibration));
    appendNumber(packet, 2, value / kCalibrationSpan * kCalibrationWords);
    packet.append(char(kEnd1));
    packet.append(char(kEnd2));
    return packet;
}

} // namespace DevicePacket
