#include "panel_settings.h"

#include <cmath>

namespace DevicePacket {

namespace {

// The first timing word at one frame per second; the word at f frames per second is this / f.
constexpr double kFirstTimingNumerator = kLineUnits * kLinesPerFrame * kTimingScale;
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
    const auto payload = payloadLength(command);
    return payload && packet.size() == packetLength(*payload) && std::uint8_t(packet[0]) == kStartByte &&
           std::uint8_t(packet[1]) == command;
}

// Truncation leaves the true value in [word, word + 1): take the middle.
double wordToVolts(double word)
{
    return (word + 0.5) / kVoltWordSpan * kVoltSpan - kVoltOffset;
}

} // namespace

double scaleVoltage(double volts, int index)
{
    const double x = index < kHalvedVoltages ? volts * kVoltHalving : volts;
    return (x + kVoltOffset) / kVoltSpan * kVoltWordSpan;
}

QList<double> voltageValues(const PanelSettings &s)
{
    // The three gray-level tables share one (Vh, Vl) pair; the seventh word is 0 V.
    QList<double> values{s.vss, s.vdd, s.voff, s.von, s.voff, s.von, 0.0, s.vh, s.vl, s.vh, s.vl, s.vh, s.vl};
    for (int k = 0; k < values.size(); ++k)
        values[k] = scaleVoltage(values[k], k);
    return values;
}

QList<double> timingValues(double f)
{
    // Double precision, in this order: the board's words are the truncation of exactly these.
    return {
        (kLineUnits / f) * kLinesPerFrame * kTimingScale,
        (kLineUnits / f) * kTimingScale,
        (kLineUnits / f) * kTimingScale,
        (kScanUnits / f) * kTimingScale,
        (kPulseUnits / f) * kTimingScale,
        ((kScanUnits / f) - (kGapUnits / f) * kGapsPerHold) * kHoldShare * kTimingScale,
        (kGapUnits / f) * kTimingScale,
    };
}

QList<QByteArray> settingsPackets(const PanelSettings &settings)
{
    QList<QByteArray> packets;
    if (settings.calibration)
        packets << calibration(*settings.calibration);
    packets << voltageTables(voltageValues(settings));
    packets << timing(timingValues(double(settings.fps)));
    return packets;
}

double voltageFromWord(int index, std::uint16_t word)
{
    const double x = wordToVolts(word);
    return index < kHalvedVoltages ? x / kVoltHalving : x;
}

double tableVoltageFromWord(double word)
{
    return wordToVolts(word);
}

double calibrationFromWord(std::uint16_t word)
{
    return (word + 0.5) / kCalibrationWords * kCalibrationSpan;
}

std::array<std::uint32_t, kTimingWords> timingWordsFor(int fps)
{
    const QList<double> values = timingValues(double(fps));
    std::array<std::uint32_t, kTimingWords> words{};
    for (int i = 0; i < kTimingWords; ++i)
        words[size_t(i)] = std::uint32_t(std::trunc(values[i]));
    return words;
}

std::optional<VoltageSettings> decodeVoltageTables(const QByteArray &packet)
{
    if (!framed(packet, VoltageTable))
        return std::nullopt;
    VoltageSettings s;
    int offset = 2;
    for (size_t k = 0; k < kVoltageWords; ++k, offset += 2) {
        s.words[k] = word16(packet, offset);
        s.volts[k] = voltageFromWord(int(k), s.words[k]);
    }
    for (auto &table : s.tables) {
        // word(i) = trunc((high - low) / 256 x i + low): a least-squares line through the middles
        // of the words gives low and the slope, and so high.
        double sumI = 0, sumW = 0, sumII = 0, sumIW = 0;
        std::array<double, kVoltageTableLength> w{};
        for (int i = 0; i < kVoltageTableLength; ++i, offset += 2) {
            w[i] = word16(packet, offset) + 0.5;
            sumI += i;
            sumW += w[i];
            sumII += double(i) * i;
            sumIW += i * w[i];
        }
        const double n = kVoltageTableLength;
        const double slope = (n * sumIW - sumI * sumW) / (n * sumII - sumI * sumI);
        const double low = (sumW - slope * sumI) / n;
        table.low = tableVoltageFromWord(low - 0.5);
        table.high = tableVoltageFromWord(low + slope * kVoltageTableLength - 0.5);
        table.linear = true;
        for (int i = 0; i < kVoltageTableLength; ++i)
            if (std::fabs(w[i] - (low + slope * i)) > kRampTolerance)
                table.linear = false;
    }
    return s;
}

std::optional<TimingSettings> decodeTiming(const QByteArray &packet)
{
    if (!framed(packet, Timing))
        return std::nullopt;
    TimingSettings t;
    for (int i = 0; i < kTimingWords; ++i)
        t.words[size_t(i)] = word32(packet, 2 + 4 * i);
    // The upper end of the rates that truncate to this word: exact for every rate dividing 864000.
    t.fps = t.words[0] ? kFirstTimingNumerator / t.words[0] : 0.0;
    const long rounded = std::lround(t.fps);
    t.consistent = rounded >= 1 && rounded <= 1000 && timingWordsFor(int(rounded)) == t.words;
    return t;
}

std::optional<double> decodeCalibration(const QByteArray &packet, std::uint16_t *word)
{
    if (!framed(packet, Calibration))
        return std::nullopt;
    const std::uint16_t w = word16(packet, 2);
    if (word)
        *word = w;
    return calibrationFromWord(w);
}

std::optional<PanelSettings> decodePanelSettings(const QList<QByteArray> &packets)
{
    // Calibration (optional), voltage tables, timing: in that order, each once.
    std::optional<double> calibrationValue;
    qsizetype next = 0;
    if (next < packets.size() && packets[next].size() > 1 && std::uint8_t(packets[next][1]) == Calibration) {
        calibrationValue = decodeCalibration(packets[next++]);
        if (!calibrationValue)
            return std::nullopt;
    }
    if (packets.size() != next + 2)
        return std::nullopt;
    const std::optional<VoltageSettings> volts = decodeVoltageTables(packets[next]);
    const std::optional<TimingSettings> timingWords = decodeTiming(packets[next + 1]);
    if (!volts || !timingWords)
        return std::nullopt;

    PanelSettings s;
    s.vss = volts->volts[0];
    s.vdd = volts->volts[1];
    s.voff = volts->volts[2];
    s.von = volts->volts[3];
    s.vh = volts->tables[0].high;
    s.vl = volts->tables[0].low;
    s.fps = int(std::lround(timingWords->fps));
    s.calibration = calibrationValue;
    return s;
}

} // namespace DevicePacket
