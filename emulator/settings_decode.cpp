#include "settings_decode.h"

#include <device_packet.h>

#include <cmath>

namespace emulator {

namespace {

constexpr double kWordSpan = 65535.0;
constexpr double kVoltSpan = 20.0;
constexpr double kVoltOffset = 10.0;
constexpr int kHalvedWords = 6;
constexpr double kCalibrationSpan = 20.0;
constexpr double kCalibrationWords = 65536.0;
// First timing word = (720 / f) x 12 x 100.
constexpr double kFirstTimingNumerator = 720.0 * 12 * 100;
// A table word may be off the fitted ramp by its truncation (below 1) plus the fit's own error.
constexpr double kRampTolerance = 1.0;

std::uint16_t word16(const QByteArray &p, int offset)
{
    return std::uint16_t((std::uint8_t(p[offset]) << 8) | std::uint8_t(p[offset + 1]));
}

std::uint32_t word32(const QByteArray &p, int offset)
{
    return (std::uint32_t(std::uint8_t(p[offset])) << 24) |
           (std::uint32_t(std::uint8_t(p[offset + 1])) << 16) |
           (std::uint32_t(std::uint8_t(p[offset + 2])) << 8) | std::uint32_t(std::uint8_t(p[offset + 3]));
}

bool framed(const QByteArray &packet, std::uint8_t command)
{
    const auto payload = DevicePacket::payloadLength(command);
    return payload && packet.size() == DevicePacket::packetLength(*payload) &&
           std::uint8_t(packet[0]) == DevicePacket::kStartByte && std::uint8_t(packet[1]) == command;
}

// Truncation leaves the true value in [word, word + 1): take the middle.
double wordToVolts(double word)
{
    return (word + 0.5) / kWordSpan * kVoltSpan - kVoltOffset;
}

} // namespace

double voltageFromWord(int index, std::uint16_t word)
{
    const double x = wordToVolts(word);
    return index < kHalvedWords ? x * 2.0 : x;
}

double tableVoltageFromWord(double word)
{
    return wordToVolts(word);
}

double calibrationFromWord(std::uint16_t word)
{
    return (word + 0.5) / kCalibrationWords * kCalibrationSpan;
}

std::array<std::uint32_t, 7> timingWordsFor(int fps)
{
    const double f = fps;
    // Same expressions, in the same order, as the main window's settings transmission.
    const double values[7] = {
        (720 / f) * 12 * 100, (720 / f) * 100, (720 / f) * 100,
        (1620 / f) * 100,     (240 / f) * 100, ((1620 / f) - (120 / f) * 3) * 0.5 * 100,
        (120 / f) * 100,
    };
    std::array<std::uint32_t, 7> words{};
    for (int i = 0; i < 7; ++i)
        words[i] = std::uint32_t(std::trunc(values[i]));
    return words;
}

std::optional<VoltageSettings> decodeVoltageTables(const QByteArray &packet)
{
    if (!framed(packet, DevicePacket::VoltageTable))
        return std::nullopt;
    VoltageSettings s;
    int offset = 2;
    for (int k = 0; k < kVoltageWords; ++k, offset += 2) {
        s.words[k] = word16(packet, offset);
        s.volts[k] = voltageFromWord(k, s.words[k]);
    }
    for (auto &table : s.tables) {
        // word(i) = trunc((high - low) / 256 x i + low): a least-squares line through the middles
        // of the words gives low and the slope, and so high.
        double sumI = 0, sumW = 0, sumII = 0, sumIW = 0;
        std::array<double, kTableLength> w{};
        for (int i = 0; i < kTableLength; ++i, offset += 2) {
            w[i] = word16(packet, offset) + 0.5;
            sumI += i;
            sumW += w[i];
            sumII += double(i) * i;
            sumIW += i * w[i];
        }
        const double n = kTableLength;
        const double slope = (n * sumIW - sumI * sumW) / (n * sumII - sumI * sumI);
        const double low = (sumW - slope * sumI) / n;
        table.low = tableVoltageFromWord(low - 0.5);
        table.high = tableVoltageFromWord(low + slope * kTableLength - 0.5);
        table.linear = true;
        for (int i = 0; i < kTableLength; ++i)
            if (std::fabs(w[i] - (low + slope * i)) > kRampTolerance)
                table.linear = false;
    }
    return s;
}

std::optional<TimingSettings> decodeTiming(const QByteArray &packet)
{
    if (!framed(packet, DevicePacket::Timing))
        return std::nullopt;
    TimingSettings t;
    for (int i = 0; i < 7; ++i)
        t.words[i] = word32(packet, 2 + 4 * i);
    // The upper end of the rates that truncate to this word: exact for every rate dividing 864000.
    t.fps = t.words[0] ? kFirstTimingNumerator / t.words[0] : 0.0;
    const long rounded = std::lround(t.fps);
    t.consistent = rounded >= 1 && rounded <= 1000 && timingWordsFor(int(rounded)) == t.words;
    return t;
}

std::optional<double> decodeCalibration(const QByteArray &packet, std::uint16_t *word)
{
    if (!framed(packet, DevicePacket::Calibration))
        return std::nullopt;
    const std::uint16_t w = word16(packet, 2);
    if (word)
        *word = w;
    return calibrationFromWord(w);
}

} // namespace emulator
