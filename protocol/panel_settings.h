#pragma once
// The panel settings in the operator's units and in the board's words: one PanelSettings value,
// the one function from it to its packets (0x08, 0x01, 0x02) and the decoders back. The words are
// truncated when they are built, so each decode takes the middle of the interval a word stands for.

#include "device_packet.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <cstdint>
#include <optional>

namespace DevicePacket {

// Voltage scaling: words 0 to 5 carry halved panel voltages; every value then maps
// -kVoltOffset..+kVoltOffset volts onto 0..kVoltWordSpan.
constexpr int kHalvedVoltages = 6;
constexpr double kVoltHalving = 0.5;
constexpr double kVoltOffset = 10.0;
constexpr double kVoltSpan = 20.0;
constexpr double kVoltWordSpan = 65535.0;

// The timing words are hundredths of the board's time unit per frame: a count of units at one
// frame per second, divided by the frame rate.
constexpr double kTimingScale = 100.0;
constexpr double kLineUnits = 720.0;  // words 2 and 3
constexpr int kLinesPerFrame = 12;    // word 1 is this many lines
constexpr double kScanUnits = 1620.0; // word 4
constexpr double kPulseUnits = 240.0; // word 5
constexpr double kGapUnits = 120.0;   // word 7
constexpr int kGapsPerHold = 3;       // word 6 is half of a scan less this many gaps
constexpr double kHoldShare = 0.5;

// The lowest frame rate the timing formula is defined for (it divides by the rate).
constexpr int kMinFrameRate = 1;

struct PanelSettings
{
    double vss = 0; // volts
    double vdd = 0;
    double voff = 0;
    double von = 0;
    double vh = 0; // high end of the gray-level tables
    double vl = 0; // low end
    int fps = 60;
    // Sent first, and only while the administrator has the calibration row shown.
    std::optional<double> calibration;
};

// List entry k (0..12) of the voltage table packet from the operator's volts.
double scaleVoltage(double volts, int index);
// The 13 scaled values: Vss, Vdd, Voff, Von, Voff, Von, 0 V, then (Vh, Vl) three times.
QList<double> voltageValues(const PanelSettings &settings);
// The kTimingWords values for a frame rate, before truncation.
QList<double> timingValues(double fps);

// The packets "Set" writes, in order: calibration (when set), voltage tables, timing.
// The frame rate must be at least kMinFrameRate.
QList<QByteArray> settingsPackets(const PanelSettings &settings);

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
    std::array<GrayTable, kVoltageTables> tables{};
};

struct TimingSettings
{
    std::array<std::uint32_t, kTimingWords> words{};
    double fps = 0;          // from the first word; 0 when that word is 0
    bool consistent = false; // all seven words are what settingsPackets sends for round(fps)
};

// Voltage word k (0..6) back to volts: words 0 to 5 carry halved voltages.
double voltageFromWord(int index, std::uint16_t word);
// A table end (not halved) back to volts.
double tableVoltageFromWord(double word);
double calibrationFromWord(std::uint16_t word);

// The timing words sent for a whole frame rate (1..60), truncated.
std::array<std::uint32_t, kTimingWords> timingWordsFor(int fps);

// Decode whole packets (start byte to CR LF). std::nullopt when the framing or length does not match.
std::optional<VoltageSettings> decodeVoltageTables(const QByteArray &packet);
std::optional<TimingSettings> decodeTiming(const QByteArray &packet);
std::optional<double> decodeCalibration(const QByteArray &packet, std::uint16_t *word = nullptr);

// The inverse of settingsPackets: the packets of one "Set" back to the settings, volts to the
// middle of their word, the frame rate rounded. std::nullopt when a packet is missing, repeated,
// not one of the three or not framed.
std::optional<PanelSettings> decodePanelSettings(const QList<QByteArray> &packets);

} // namespace DevicePacket
