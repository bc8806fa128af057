#pragma once
// The settings packets read back into the operator's units: the inverse of the scaling the main
// window applies before it builds the 0x01, 0x02 and 0x08 packets. The words were truncated when
// they were built, so each decode takes the middle of the interval the word stands for.

#include <QByteArray>

#include <array>
#include <cstdint>
#include <optional>

namespace emulator {

constexpr int kVoltageWords = 7;
constexpr int kTables = 3;
constexpr int kTableLength = 256;

struct GrayTable
{
    double high = 0;    // Vh in volts
    double low = 0;     // Vl in volts
    bool linear = true; // every word is what a straight ramp from low to high gives
};

struct VoltageSettings
{
    std::array<std::uint16_t, kVoltageWords> words{};
    std::array<double, kVoltageWords> volts{}; // Vss, Vdd, Voff, Von, Voff, Von, 0 V
    std::array<GrayTable, kTables> tables{};
};

struct TimingSettings
{
    std::array<std::uint32_t, 7> words{};
    double fps = 0;          // from the first word; 0 when that word is 0
    bool consistent = false; // all seven words are what the main window sends for round(fps)
};

// Voltage word k (0..6) back to volts: words 0 to 5 carry halved voltages.
double voltageFromWord(int index, std::uint16_t word);
// A table end (not halved) back to volts.
double tableVoltageFromWord(double word);
double calibrationFromWord(std::uint16_t word);

// The timing words the main window sends for a whole frame rate (1..60), truncated.
std::array<std::uint32_t, 7> timingWordsFor(int fps);

// Decode whole packets (start byte to CR LF). std::nullopt when the length does not match.
std::optional<VoltageSettings> decodeVoltageTables(const QByteArray &packet);
std::optional<TimingSettings> decodeTiming(const QByteArray &packet);
std::optional<double> decodeCalibration(const QByteArray &packet, std::uint16_t *word = nullptr);

} // namespace emulator
