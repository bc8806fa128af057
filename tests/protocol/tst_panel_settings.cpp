// The panel settings as "Set" sends them: the packets of a PanelSettings value against the worked
// examples, and the decoder back to the operator's units.

#include "panel_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace DevicePacket;

namespace {

// Checks the packets settingsPackets() builds from a PanelSettings, byte by byte in hex, and that
// decodePanelSettings() turns them back into the same values. bench() supplies the values of the
// worked example, and other tests change single fields of it. The packets come in a fixed order,
// an optional calibration, then voltages, then timing, and the decoder accepts no other. Voltages
// are scaled from -10..10 V to 0..65535 and truncated, so a round trip is compared within a
// tolerance.
std::string hex(const QByteArray &bytes)
{
    return bytes.toHex().toUpper().toStdString();
}

PanelSettings bench()
{
    PanelSettings s;
    s.vss = -2;
    s.vdd = 2;
    s.voff = -12;
    s.von = 12;
    s.vh = 5;
    s.vl = 0;
    s.fps = 60;
    return s;
}

TEST(PanelSettingsPackets, BenchValuesGiveTheWorkedExample)
{
    const QList<QByteArray> packets = settingsPackets(bench());
    ASSERT_EQ(packets.size(), 2);
    const QByteArray &volts = packets[0];
    // 2 start bytes, 7 voltage words, 3 tables of 256 words and 2 end bytes: 2 + 14 + 1536 + 2.
    ASSERT_EQ(volts.size(), 1554);
    // The seven words, then the first three table entries. The seven carry half the voltage: Vss
    // -2 V goes as -1 V, (-1 + 10) / 20 x 65535 = 29490.75, truncated to 0x7332.
    EXPECT_EQ(hex(volts.left(22)), "FF0173328CCC3333CCCC3333CCCC7FFF7FFF803F807F");
    for (int t = 0; t < kVoltageTables; ++t) {
        // Offset of a table's last word. A table climbs from vl in steps of (vh - vl) / 256, so it
        // stops one step short of vh: 5 x 255 / 256 = 4.98 V, which is 0xBFBF, where 5 V would be
        // 0xBFFF.
        const qsizetype last = 2 + kVoltageWords * 2 + (t + 1) * kVoltageTableLength * 2 - 2;
        EXPECT_EQ(hex(volts.mid(last, 2)), "BFBF") << "table " << t;
    }
    // Seven 32-bit values, high byte first. All scale with the frame time; the first is 864000 /
    // fps, here 14400 or 0x3840.
    EXPECT_EQ(hex(packets[1]), "FF02000038400000"
                               "04B0000004B000000A8C00000190"
                               "0000041A000000C80D0A");
}

TEST(PanelSettingsPackets, CalibrationGoesFirstOnlyWhenSet)
{
    PanelSettings s = bench();
    s.calibration = 0.5;
    const QList<QByteArray> packets = settingsPackets(s);
    ASSERT_EQ(packets.size(), 3);
    // Calibration is scaled without the 10 V offset of the voltages: 0.5 / 20 x 65535 = 1638.4,
    // sent as 0x0666.
    EXPECT_EQ(hex(packets[0]), "FF0806660D0A");
    EXPECT_EQ(packets[1], settingsPackets(bench())[0]);
    EXPECT_EQ(packets[2], settingsPackets(bench())[1]);
}

TEST(PanelSettingsPackets, EdgesOfTheInputRules)
{
    PanelSettings s;
    s.voff = -19.9;
    s.von = 19.9;
    s.fps = 1;
    const QList<QByteArray> packets = settingsPackets(s);
    // Halved, -19.9 V becomes -9.95 V, and 0.05 / 20 x 65535 = 163.8 gives 0x00A3, still above
    // zero.
    EXPECT_EQ(hex(packets[0].mid(2, 14)), "7FFF7FFF00A3FF5B00A3FF5B7FFF"); // empty fields are 0 V
    EXPECT_EQ(hex(packets[1]), "FF02000D2F0000011940000119400002"
                               "78D000005DC00000F618"
                               "00002EE00D0A");
    s.fps = 7;
    EXPECT_EQ(hex(settingsPackets(s)[1].mid(2, 4)), "0001E224"); // 123428.57... truncated
}

TEST(PanelSettingsPackets, TablesFallOrStayFlat)
{
    PanelSettings s;
    s.vh = -3;
    s.vl = 4;
    const QByteArray falling = settingsPackets(s)[0];
    const qsizetype first = 2 + kVoltageWords * 2;
    // Comparing hex text works as comparing numbers, since both have the same length and the
    // digits sort before the capital letters.
    EXPECT_GT(hex(falling.mid(first, 2)), hex(falling.mid(first + 2 * 255, 2)));
    s.vh = s.vl = 2.5;
    const QByteArray flat = settingsPackets(s)[0];
    for (int i = 1; i < kVoltageTableLength; ++i)
        ASSERT_EQ(flat.mid(first + 2 * i, 2), flat.mid(first, 2)) << "word " << i;
}

struct RoundTrip
{
    const char *name;
    PanelSettings settings;
};

class PanelSettingsRoundTrip : public testing::TestWithParam<RoundTrip>
{
};

TEST_P(PanelSettingsRoundTrip, DecodesToWhatWasSent)
{
    const PanelSettings &sent = GetParam().settings;
    const std::optional<PanelSettings> got = decodePanelSettings(settingsPackets(sent));
    // Stops here on an empty result, which the lines below would otherwise dereference.
    ASSERT_TRUE(got.has_value());
    // One word is 20/65535 V, twice that for the halved ones: a millivolt is well inside.
    EXPECT_NEAR(got->vss, sent.vss, 1e-3);
    EXPECT_NEAR(got->vdd, sent.vdd, 1e-3);
    EXPECT_NEAR(got->voff, sent.voff, 1e-3);
    EXPECT_NEAR(got->von, sent.von, 1e-3);
    // vh is not in the table itself, so the decoder has to extend the table by its missing last
    // step.
    EXPECT_NEAR(got->vh, sent.vh, 1e-3);
    EXPECT_NEAR(got->vl, sent.vl, 1e-3);
    EXPECT_EQ(got->fps, sent.fps);
    ASSERT_EQ(got->calibration.has_value(), sent.calibration.has_value());
    if (sent.calibration) {
        EXPECT_NEAR(*got->calibration, *sent.calibration, 0.005); // the spin box's two decimals
    }
}

// The settings are filled by position, so reordering the members of PanelSettings would quietly
// change what these rows mean.
INSTANTIATE_TEST_SUITE_P(
    Settings, PanelSettingsRoundTrip,
    testing::Values(RoundTrip{"bench", bench()}, RoundTrip{"zero", {0, 0, 0, 0, 0, 0, 1, std::nullopt}},
                    RoundTrip{"widest", {-10, 10, -19.9, 19.9, 10, -10, 59, std::nullopt}},
                    RoundTrip{"falling", {-1.25, 3.3, -7.5, 15, -3, 4, 24, 0.01}},
                    RoundTrip{"calibrated", {0.5, 1.5, -0.5, 0.25, 2.5, 2.5, 30, 1.0}}),
    [](const testing::TestParamInfo<RoundTrip> &info) { return std::string(info.param.name); });

// p holds calibration, voltages and timing in that order. Both complete forms are accepted first,
// so each refusal below comes from the one thing that was changed.
TEST(PanelSettingsDecode, RefusesWhatSetNeverSends)
{
    PanelSettings s = bench();
    s.calibration = 0.25;
    const QList<QByteArray> p = settingsPackets(s);
    ASSERT_EQ(p.size(), 3);
    EXPECT_TRUE(decodePanelSettings(p).has_value());
    EXPECT_TRUE(decodePanelSettings({p[1], p[2]}).has_value());

    EXPECT_FALSE(decodePanelSettings({}).has_value());
    EXPECT_FALSE(decodePanelSettings({p[1]}).has_value());                   // no timing
    EXPECT_FALSE(decodePanelSettings({p[2], p[1]}).has_value());             // wrong order
    EXPECT_FALSE(decodePanelSettings({p[0], p[0], p[1], p[2]}).has_value()); // twice
    EXPECT_FALSE(decodePanelSettings({p[1], p[2], p[2]}).has_value());
    EXPECT_FALSE(decodePanelSettings({p[1], outputStart()}).has_value());
    EXPECT_FALSE(decodePanelSettings({p[1].chopped(1), p[2]}).has_value()); // cut short
}

} // namespace
