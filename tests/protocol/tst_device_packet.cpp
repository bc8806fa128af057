// Byte-exact checks of every packet builder against the worked examples of the packet formats and
// of the settings transmission, plus the clamping that keeps every packet at its fixed length.

#include "device_packet.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace DevicePacket;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Two leading bytes, 360 x 360 pixels of two bytes each, and two end bytes: 2 + 259200 + 2.
// Written as a number so that a changed constant in the header fails here instead of moving the
// expectation with it.
constexpr qsizetype kFramePacket = 259204;
// Seven voltage words, then three tables of 256 words, all two bytes wide, plus four framing
// bytes: 14 + 1536 + 4.
constexpr qsizetype kVoltagePacket = 1554;

// Both sides of a comparison go through this function, so a failure prints readable bytes such as
// "0D 0A" and the letter case of the expected text does not matter.
std::string hex(const QByteArray &bytes)
{
    return bytes.toHex(' ').toUpper().toStdString();
}

// Offset of pixel (x, y) in a frame packet.
qsizetype px(int x, int y)
{
    // The 2 skips the start and command bytes, and pixels run row by row: px(10, 0) is 22 and
    // px(0, 10) is 7202.
    return 2 + (qsizetype(y) * kFrameSide + x) * 2;
}
// Offset of word i of voltage table t (0..2) in the voltage table packet.
qsizetype tableWord(int t, int i)
{
    // The tables follow the single voltage words without a gap: tableWord(0, 0) is 16,
    // tableWord(1, 0) is 528, and tableWord(2, 255) is 1550, which leaves just the end mark behind
    // it.
    return 2 + kVoltageWords * 2 + (t * kVoltageTableLength + i) * 2;
}

// The operator's voltage as the main window scales it before building the packet.
double scaled(double volts, bool halved)
{
    // Maps -10..10 V onto 0..65535. Vss -2 is halved to -1 V and gives 9 / 20 * 65535 = 29490.75,
    // which the packet carries truncated as 7332.
    return ((halved ? volts * 0.5 : volts) + 10.0) / 20.0 * 65535.0;
}

// Order matters, as the packet takes its words by position: seven single voltages, with Voff and
// Von sent twice and a fixed 0 V last, then a high and low pair for each table. Only the first six
// are halved.
QList<double> voltageList(double vss, double vdd, double voff, double von, double vh, double vl)
{
    QList<double> v{scaled(vss, true),  scaled(vdd, true), scaled(voff, true), scaled(von, true),
                    scaled(voff, true), scaled(von, true), scaled(0, false)};
    for (int t = 0; t < kVoltageTables; ++t)
        v << scaled(vh, false) << scaled(vl, false);
    return v;
}

// Raw table ends, all three tables the same.
QList<double> tableList(double high, double low)
{
    // 32767.5 is 0 V on the word scale, a neutral filler for the seven words ahead of the table
    // ends.
    QList<double> v(kVoltageWords, 32767.5);
    for (int t = 0; t < kVoltageTables; ++t)
        v << high << low;
    return v;
}

// Columns add 40 and rows add 10, so no two corners are alike and a flipped or transposed picture
// is noticed. For 5 x 3 the corners are 0, 160, 20 and 180, the 00, A0, 14 and B4 expected below.
cv::Mat gradient(int cols, int rows)
{
    cv::Mat m(rows, cols, CV_8UC1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            m.at<uchar>(r, c) = uchar(40 * c + 10 * r);
    return m;
}

cv::Mat noise360()
{
    cv::Mat m(kFrameSide, kFrameSide, CV_8UC1);
    // The upper bound is exclusive, so the levels cover 0 to 255.
    cv::randu(m, 0, 256);
    return m;
}

// Every pixel of the frame carries (hi, lo).
bool allPixels(const QByteArray &p, char hi, char lo)
{
    // Starts after the two leading bytes and stops before the two end bytes, taking one pixel of
    // two bytes at a time.
    for (qsizetype i = 2; i < p.size() - 2; i += 2)
        if (p[i] != hi || p[i + 1] != lo)
            return false;
    return true;
}

// Looks at all three tables in full, where the listed offsets of a case only sample their ends.
bool allTableWords(const QByteArray &p, const QByteArray &word)
{
    for (int t = 0; t < kVoltageTables; ++t)
        for (int i = 0; i < kVoltageTableLength; ++i)
            if (p.mid(tableWord(t, i), 2) != word)
                return false;
    return true;
}

// One row of the parameterized test: a builder call and what its packet must look like.
struct PacketCase
{
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    std::string name;
    // Called inside the test and not while the table is built, so a failing builder is reported
    // under its own case.
    std::function<QByteArray()> build;
    qsizetype length;
    // (offset, bytes in hex); a negative offset counts from the end of the packet.
    std::vector<std::pair<qsizetype, const char *>> bytesAt;
    // Optional check over the complete packet; left empty, it converts to false and the test skips
    // it.
    std::function<bool(const QByteArray &)> whole = {};
};

// GoogleTest finds this overload by argument type and prints the case name in place of a dump of
// the struct's bytes.
void PrintTo(const PacketCase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<PacketCase> packetCases()
{
    // The first word is 720 / fps * 12 * 100, so 60 fps gives 14400 and 1 fps gives 864000, and
    // the other words scale alike. At 7 fps it is 123428.57, which must be truncated to 0001E224.
    const QList<double> fps60{14400, 1200, 1200, 2700, 400, 1050, 200};
    const QList<double> fps1{864000, 72000, 72000, 162000, 24000, 63000, 12000};
    const QList<double> fps7{(720.0 / 7) * 12 * 100};

    // Calibration values fit a factor of 3276.75 with the fraction dropped: 0.5 gives 1638, or
    // 0666. Tables start at the low end and rise by 1/256 of the span, so the last word stays one
    // step short of the high end: from 32767.5 to 49151.25 the step is about 64, word 1 is 803F
    // and word 255 is BFBF. With the ends swapped the ramp falls. Checker tiles are 10 pixels
    // wide, hence the probes at 9 and 10. Voltages absent from a short list are sent as zero.
    return {
        {"connection_mark", connectionMark, 4, {{0, "FFFE0D0A"}}},
        {"output_start", outputStart, 4, {{0, "FFAA0D0A"}}},
        {"output_stop", outputStop, 4, {{0, "FFFD0D0A"}}},
        {"all_white",
         allWhiteFrame,
         kFramePacket,
         {{0, "FF04"}, {-2, "0D0A"}},
         [](const QByteArray &p) { return allPixels(p, char(0xFF), char(0xFF)); }},
        {"checker",
         checkerFrame,
         kFramePacket,
         {{0, "FF04"},
          {px(0, 0), "0000"},
          {px(10, 0), "FFFF"},
          {px(0, 10), "FFFF"},
          {px(10, 10), "0000"},
          {px(9, 9), "0000"},
          {px(10, 9), "FFFF"},
          {px(9, 10), "FFFF"},
          {px(359, 359), "0000"},
          {px(359, 0), "FFFF"},
          {-2, "0D0A"}},
         [](const QByteArray &p) { return p.mid(2, kFramePayload).count(char(0xFF)) == kFramePayload / 2; }},
        {"gray_white_still",
         [] { return grayFrame(cv::Mat(kFrameSide, kFrameSide, CV_8UC1, cv::Scalar(255)), false); },
         kFramePacket,
         {{0, "FF04"}, {-2, "0D0A"}},
         [](const QByteArray &p) { return allPixels(p, 0, char(0xFF)); }},
        {"gray_black_streamed_odd_size",
         [] { return grayFrame(cv::Mat(37, 101, CV_8UC1, cv::Scalar(0)), true); },
         kFramePacket,
         {{0, "FF00"}, {-2, "0D0A"}},
         [](const QByteArray &p) { return allPixels(p, 0, 0); }},
        // 5 x 3 source stretched: the corners keep the source's corners, top row first, left to right.
        {"gray_stretched_orientation",
         [] { return grayFrame(gradient(5, 3), false); },
         kFramePacket,
         {{px(0, 0), "0000"}, {px(359, 0), "00A0"}, {px(0, 359), "0014"}, {px(359, 359), "00B4"}}},
        {"gray_single_pixel",
         [] { return grayFrame(cv::Mat(1, 1, CV_8UC1, cv::Scalar(0x4D)), true); },
         kFramePacket,
         {{0, "FF00"}},
         [](const QByteArray &p) { return allPixels(p, 0, 0x4D); }},
        // Other inputs still give a whole frame: colour is converted, anything else is black.
        {"gray_from_bgr",
         [] { return grayFrame(cv::Mat(20, 30, CV_8UC3, cv::Scalar(255, 255, 255)), false); },
         kFramePacket,
         {{0, "FF04"}},
         [](const QByteArray &p) { return allPixels(p, 0, char(0xFF)); }},
        {"gray_from_empty",
         [] { return grayFrame(cv::Mat(), true); },
         kFramePacket,
         {{0, "FF00"}, {-2, "0D0A"}},
         [](const QByteArray &p) { return allPixels(p, 0, 0); }},
        {"gray_from_16bit",
         [] { return grayFrame(cv::Mat(360, 360, CV_16UC1, cv::Scalar(65535)), false); },
         kFramePacket,
         {{0, "FF04"}, {-2, "0D0A"}},
         [](const QByteArray &p) { return allPixels(p, 0, 0); }},

        {"calibration_1_0", [] { return calibration(1.0); }, 6, {{0, "FF080CCC0D0A"}}},
        {"calibration_0_5", [] { return calibration(0.5); }, 6, {{0, "FF0806660D0A"}}},
        {"calibration_0_01", [] { return calibration(0.01); }, 6, {{0, "FF0800200D0A"}}},
        {"calibration_0_0", [] { return calibration(0.0); }, 6, {{0, "FF0800000D0A"}}},

        {"timing_14400", [] { return timing({14400.0}); }, 8, {{0, "FF02000038400D0A"}}},
        {"timing_fps60",
         [fps60] { return timing(fps60); },
         32,
         {{0, "FF02"
              "00003840"
              "000004B0"
              "000004B0"
              "00000A8C"
              "00000190"
              "0000041A"
              "000000C8"
              "0D0A"}}},
        {"timing_fps1", [fps1] { return timing(fps1); }, 32, {{2, "000D2F00"}, {-6, "00002EE0"}}},
        {"timing_fps7_truncated", [fps7] { return timing(fps7); }, 8, {{2, "0001E224"}}},
        {"timing_empty", [] { return timing({}); }, 4, {{0, "FF020D0A"}}},

        // Vss -2, Vdd 2, Voff -12, Von 12, Vh 5, Vl 0.
        {"voltage_example",
         [] { return voltageTables(voltageList(-2, 2, -12, 12, 5, 0)); },
         kVoltagePacket,
         {{0, "FF0173328CCC3333CCCC3333CCCC7FFF"},
          {tableWord(0, 0), "7FFF803F807F"},
          {tableWord(0, 255), "BFBF"},
          {tableWord(1, 0), "7FFF803F807F"},
          {tableWord(1, 255), "BFBF"},
          {tableWord(2, 0), "7FFF803F807F"},
          {tableWord(2, 255), "BFBF0D0A"}}},
        // Empty fields read as 0 V; Voff -19.9 and Von 19.9 are the ends their input rules admit.
        {"voltage_empty_and_extremes",
         [] { return voltageTables(voltageList(0, 0, -19.9, 19.9, 0, 0)); },
         kVoltagePacket,
         {{0, "FF017FFF7FFF00A3FF5B00A3FF5B7FFF"}, {tableWord(0, 0), "7FFF"}, {tableWord(2, 255), "7FFF"}},
         [](const QByteArray &p) { return allTableWords(p, QByteArray::fromHex("7FFF")); }},
        {"voltage_equal_ends",
         [] { return voltageTables(tableList(1000.7, 1000.7)); },
         kVoltagePacket,
         {},
         [](const QByteArray &p) { return allTableWords(p, QByteArray::fromHex("03E8")); }},
        {"voltage_falling",
         [] { return voltageTables(tableList(32767.5, 49151.25)); },
         kVoltagePacket,
         {{tableWord(0, 0), "BFFFBFBF"}, {tableWord(0, 255), "803F"}, {tableWord(2, 255), "803F0D0A"}}},
        // Payload bytes that look like the end mark are sent as they are.
        {"voltage_end_mark_word",
         [] {
             // The first word holds the same two bytes as the end mark.
             QList<double> v = tableList(0, 0);
             v[0] = 0x0D0A;
             return voltageTables(v);
         },
         kVoltagePacket,
         {{0, "FF010D0A7FFF"}}},

        // Numbers that do not fit their word are clamped; the packet keeps its length.
        {"clamp_calibration_nan", [] { return calibration(kNaN); }, 6, {{0, "FF0800000D0A"}}},
        {"clamp_calibration_negative", [] { return calibration(-0.5); }, 6, {{0, "FF0800000D0A"}}},
        {"clamp_calibration_huge", [] { return calibration(100.0); }, 6, {{0, "FF08FFFF0D0A"}}},
        {"clamp_calibration_inf", [] { return calibration(kInf); }, 6, {{0, "FF08FFFF0D0A"}}},
        {"clamp_timing",
         [] {
             // NaN and negative values become 0, and values past 32 bits become FFFFFFFF.
             // 4294967295.9 still fits once truncated, and 3e9 fits an unsigned word but not a
             // signed one, so it must come through unchanged as B2D05E00.
             return timing({kNaN, -5.0, 1e12, kInf, -kInf, 4294967295.9, 3e9});
         },
         32,
         {{0, "FF02"
              "00000000"
              "00000000"
              "FFFFFFFF"
              "FFFFFFFF"
              "00000000"
              "FFFFFFFF"
              "B2D05E00"
              "0D0A"}}},
        {"clamp_voltage",
         [] {
             // With ends this far outside the range, the ramp's first word clamps to 0000 and its
             // last to FFFF.
             QList<double> v = tableList(1e9, -1e9);
             v[0] = kNaN;
             v[1] = 70000;
             v[2] = -1;
             return voltageTables(v);
         },
         kVoltagePacket,
         {{0, "FF010000FFFF0000"}, {tableWord(0, 0), "0000"}, {tableWord(0, 255), "FFFF"}, {-2, "0D0A"}}},
        {"voltage_short_list",
         [] { return voltageTables({}); },
         kVoltagePacket,
         {{0, "FF01"}, {-2, "0D0A"}},
         [](const QByteArray &p) { return p.mid(2, p.size() - 4).count('\0') == p.size() - 4; }},
        {"voltage_long_list",
         [] {
             // The list already holds the 13 values the packet uses; three more must neither
             // lengthen it nor disturb the last table word.
             QList<double> v = tableList(32767.5, 32767.5);
             v << 1 << 2 << 3;
             return voltageTables(v);
         },
         kVoltagePacket,
         {{-4, "7FFF0D0A"}}},
    };
}

class PacketBytes : public testing::TestWithParam<PacketCase>
{
};

TEST_P(PacketBytes, MatchesExample)
{
    const PacketCase &c = GetParam();
    const QByteArray p = c.build();
    // Stops the case on a wrong length, since the offsets below, above all those counted from the
    // end, mean nothing then.
    ASSERT_EQ(p.size(), c.length);
    for (const auto &[offset, bytes] : c.bytesAt) {
        const QByteArray want = QByteArray::fromHex(bytes);
        // In a frame packet, -2 becomes 259202, the first byte of the end mark.
        const qsizetype at = offset < 0 ? p.size() + offset : offset;
        // The expected text also sets how many bytes are compared; a slice that runs past the end
        // comes back shorter and fails.
        EXPECT_EQ(hex(p.mid(at, want.size())), hex(want)) << "at offset " << at;
    }
    if (c.whole) {
        EXPECT_TRUE(c.whole(p));
    }
}

// Names each test after its case instead of its position in the list, so adding a case does not
// rename the others.
INSTANTIATE_TEST_SUITE_P(Builders, PacketBytes, testing::ValuesIn(packetCases()),
                         [](const testing::TestParamInfo<PacketCase> &info) { return info.param.name; });

TEST(PacketBytes, EveryPacketIsFramedAtItsCommandsLength)
{
    const QList<double> settings = voltageList(-2, 2, -12, 12, 5, 0);
    // The timing list needs its full kTimingWords here: timing() sizes its packet by the list, and
    // a shorter one would not match the fixed length of its command.
    const QList<QByteArray> packets{connectionMark(),
                                    outputStart(),
                                    outputStop(),
                                    allWhiteFrame(),
                                    checkerFrame(),
                                    grayFrame(noise360(), true),
                                    grayFrame(noise360(), false),
                                    voltageTables(settings),
                                    timing(QList<double>(kTimingWords, 1200)),
                                    calibration(0.5)};
    for (const QByteArray &p : packets) {
        // Failures in this round show the packet's first two bytes, which tell the builders apart
        // by command.
        SCOPED_TRACE(hex(p.left(2)));
        // Must come first, as the checks below index the first two bytes.
        ASSERT_GE(p.size(), 4);
        // The cast is needed because char may be signed, where 0xFF would compare as -1.
        EXPECT_EQ(std::uint8_t(p[0]), kStartByte);
        const auto payload = payloadLength(std::uint8_t(p[1]));
        // Ends the test for a command without a known length, before the optional is dereferenced.
        ASSERT_TRUE(payload.has_value());
        EXPECT_EQ(p.size(), packetLength(*payload));
        EXPECT_EQ(hex(p.right(2)), "0D 0A");
    }
}

TEST(GrayFrame, SquareImagePassesUnchangedAndSourceIsUntouched)
{
    // Noise makes a shifted, swapped or smoothed pixel visible, which a flat picture would hide.
    const cv::Mat square = noise360();
    const cv::Mat before = square.clone();
    const QByteArray p = grayFrame(square, false);
    ASSERT_EQ(p.size(), kFramePacket);
    // ASSERT ends the test at the first wrong pixel; EXPECT could report up to 129600 of them.
    for (int y = 0; y < kFrameSide; ++y)
        for (int x = 0; x < kFrameSide; ++x)
            ASSERT_TRUE(p[px(x, y)] == 0 && std::uint8_t(p[px(x, y) + 1]) == square.at<uchar>(y, x))
                << "pixel " << x << "," << y;
    // The infinity norm is the largest difference of any pixel, so 0 means the source is exactly
    // as it was.
    EXPECT_EQ(cv::norm(square, before, cv::NORM_INF), 0.0);

    // A view into a larger picture is read through its own row stride.
    cv::Mat big(400, 500, CV_8UC1, cv::Scalar(7));
    // The copy writes into big itself, as the view already has the right size and type. Its rows
    // lie 500 bytes apart, not 360, so reading it as one solid block would pull in the border of
    // 7s and differ from p.
    square.copyTo(big(cv::Rect(100, 20, kFrameSide, kFrameSide)));
    EXPECT_EQ(grayFrame(big(cv::Rect(100, 20, kFrameSide, kFrameSide)), false), p);
}

// An input to appendHexNumber and the bytes it must append, in hex.
struct HexNumberCase
{
    int byteCount;
    int value;
    const char *bytes;
};

TEST(AppendHexNumber, BigEndianFixedWidthAndClamped)
{
    // Widths above the size of an int are filled with leading zeros, and a width of zero or less
    // appends nothing.
    const HexNumberCase cases[] = {
        {2, 0x1234, "1234"},
        {4, 200, "000000C8"},
        {2, 0, "0000"},
        {1, 255, "FF"},
        {4, std::numeric_limits<int>::max(), "7FFFFFFF"},
        {6, 0x0102, "000000000102"},
        // Out of range: clamped instead of growing the packet or wrapping.
        {2, 65536, "FFFF"},
        {1, 256, "FF"},
        {2, -1, "0000"},
        {4, std::numeric_limits<int>::min(), "00000000"},
        {0, 5, ""},
        {-3, 5, ""},
    };
    for (const HexNumberCase &c : cases) {
        // Existing content shows that the function appends and leaves earlier bytes alone.
        QByteArray out("ab");
        appendHexNumber(out, c.byteCount, c.value);
        EXPECT_EQ(hex(out), hex(QByteArray("ab") + QByteArray::fromHex(c.bytes)))
            << c.byteCount << " bytes of " << c.value;
    }
}

} // namespace
