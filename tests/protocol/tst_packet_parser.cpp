// The receiving side: every builder's packet survives any cutting of the stream, and the parser
// finds its way back after garbage, unknown commands, broken end marks and truncated packets, with
// the same reports however the stream was cut.

#include "device_packet.h"
#include "packet_parser.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace DevicePacket;

namespace {

// Feeds one byte stream to a PacketParser in pieces of different sizes and compares the packets
// and framing errors that come out with the expected ones. parse() does the cutting and gathers
// both callbacks' reports in a Received, and describe() turns the errors into one line of text.
// The round-trip test joins packets from the builders, the Resync cases add damage, and both run
// over the sizes in kCuts. finish() has to follow the last feed(), because a packet still waiting
// for its remaining bytes is reported as truncated only there.
struct Received
{
    std::vector<ParsedPacket> packets;
    std::vector<std::pair<FramingError, qsizetype>> errors;
};

// How the stream is cut before it reaches feed(): 0 = in one piece, 1 = byte by byte, otherwise
// random chunks of 1 .. cut bytes from a fixed seed.
Received parse(const QByteArray &stream, int cut, unsigned seed = 1)
{
    // Declared before the parser, whose callbacks hold a reference to it, so that it outlives
    // them.
    Received got;
    PacketParser parser([&got](const ParsedPacket &p) { got.packets.push_back(p); },
                        [&got](FramingError e, qsizetype n) { got.errors.emplace_back(e, n); });
    std::mt19937 rng(seed);
    qsizetype at = 0;
    while (at < stream.size()) {
        // n stays between 1 and the bytes left, so the loop advances each time and ends exactly at
        // the stream's end. An empty stream goes straight to finish().
        qsizetype n = stream.size() - at;
        if (cut == 1)
            n = 1;
        else if (cut > 1)
            n = std::min<qsizetype>(n, std::uniform_int_distribution<int>(1, cut)(rng));
        parser.feed(stream.constData() + at, n);
        at += n;
    }
    parser.finish();
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ(parser.buffered(), 0);
    return got;
}

// Every entry ends in a space, the last one too, so the expected texts must do the same; no errors
// give an empty string.
std::string describe(const std::vector<std::pair<FramingError, qsizetype>> &errors)
{
    std::string s;
    for (const auto &[e, n] : errors)
        s += std::string(framingErrorName(e)) + ":" + std::to_string(n) + " ";
    return s;
}

cv::Mat noise(int cols, int rows, unsigned seed)
{
    cv::Mat m(rows, cols, CV_8UC1);
    // Seeding OpenCV's shared generator on each call makes the picture depend on the seed alone,
    // not on the tests that ran before. The upper bound of randu is exclusive, so bytes run from 0
    // to 255 and can include start and end bytes.
    cv::theRNG().state = seed;
    cv::randu(m, 0, 256);
    return m;
}

// A frame packet is 259204 bytes: 360 x 360 pixels of two bytes, plus two start and two end bytes.
// The small cuts split headers and end marks, 70000 spreads a frame over several chunks, and
// 300000 can put a whole frame and part of its neighbours into one.
const int kCuts[] = {0, 1, 7, 4096, 70000, 300000};

// The payloads hold start and end bytes on purpose: a parser that searched for the end mark
// instead of counting the announced length would split such packets. Comparing whole packets, not
// just commands, also catches a byte lost or moved at a chunk border.
TEST(PacketParser, RoundTripsEveryBuilderInAnyChunking)
{
    QList<double> volts(kVoltageValues, 32767.5);
    volts[0] = 0x0D0A; // an end mark inside the payload
    volts[1] = 0xFFFF; // start bytes inside the payload
    volts[7] = 65535.9;
    const QList<QByteArray> packets{
        connectionMark(),
        outputStart(),
        checkerFrame(),
        allWhiteFrame(),
        grayFrame(noise(640, 480, 3), true),
        grayFrame(noise(360, 360, 4), false),
        grayFrame(cv::Mat(360, 360, CV_8UC1, cv::Scalar(0xFF)), true),
        voltageTables(volts),
        timing(QList<double>{14400, 1200, 1200, 2700, 400, 1050, 200}),
        calibration(0.5),
        outputStop(),
        connectionMark(),
    };
    QByteArray stream;
    for (const QByteArray &p : packets)
        stream += p;

    for (int cut : kCuts) {
        for (unsigned seed : {1u, 2u}) {
            SCOPED_TRACE("cut " + std::to_string(cut) + " seed " + std::to_string(seed));
            const Received got = parse(stream, cut, seed);
            EXPECT_TRUE(got.errors.empty()) << describe(got.errors);
            // ASSERT, because the loop below indexes both lists by the same i.
            ASSERT_EQ(got.packets.size(), size_t(packets.size()));
            for (int i = 0; i < packets.size(); ++i) {
                EXPECT_EQ(got.packets[i].command, std::uint8_t(packets[i][1])) << "packet " << i;
                EXPECT_TRUE(got.packets[i].bytes == packets[i]) << "packet " << i;
            }
            if (cut == 0 || cut == 1)
                break; // no randomness in these
        }
    }
}

TEST(PacketParser, IsReadyForANewStreamAfterFinish)
{
    Received got;
    PacketParser parser([&got](const ParsedPacket &p) { got.packets.push_back(p); },
                        [&got](FramingError e, qsizetype n) { got.errors.emplace_back(e, n); });
    // The first 1000 bytes of a frame leave the parser waiting for the rest. If finish() did not
    // drop them, the output stop fed next would be taken as more of that frame and never be
    // reported.
    parser.feed(outputStart() + allWhiteFrame().left(1000));
    parser.finish();
    parser.feed(outputStop());
    parser.finish();
    ASSERT_EQ(got.packets.size(), 2u);
    EXPECT_EQ(got.packets[1].command, OutputStop);
    EXPECT_EQ(describe(got.errors), "truncated:1000 ");
}

struct ResyncCase
{
    std::string name;
    QByteArray stream;
    std::vector<std::uint8_t> commands;
    std::string errors;
};

// googletest finds this by its name and signature and prints the case's name when a test fails,
// instead of its raw contents.
void PrintTo(const ResyncCase &c, std::ostream *os)
{
    *os << c.name;
}

// Each case gives the commands that must still be found and the errors in order. Adjacent skipped
// bytes count as one error under the first cause: in unknown_command the byte after the start byte
// joins it, giving 2. A good packet in between separates two errors, as in errors_apart.
std::vector<ResyncCase> resyncCases()
{
    const QByteArray start = outputStart();
    const QByteArray stop = outputStop();
    QByteArray badCalibration = calibration(1.0);
    // Replaces the end mark 0D 0A of the six-byte packet by 0D 0D, so its first half still looks
    // right.
    badCalibration[4] = 0x0D;
    badCalibration[5] = 0x0D;
    QByteArray badFrame = checkerFrame();
    badFrame[badFrame.size() - 1] = 0;

    return {
        {"garbage_before", QByteArray("\x01\x02\x03") + start, {OutputStart}, "garbage:3 "},
        {"garbage_between", start + "xyz" + stop, {OutputStart, OutputStop}, "garbage:3 "},
        {"unknown_command",
         QByteArray("\xFF\x55") + connectionMark(),
         {ConnectionMark},
         "unknown-command:2 "},
        {"start_byte_run", QByteArray(3, char(0xFF)) + start, {OutputStart}, "unknown-command:3 "},
        {"bad_end_short", badCalibration + start, {OutputStart}, "bad-end:6 "},
        // Start bytes inside the broken frame are tried and given up in turn until the next frame.
        {"bad_end_frame", badFrame + checkerFrame() + stop, {StillFrame, OutputStop}, "bad-end:259204 "},
        // A frame cut short by the next packets: found again once the announced length has arrived.
        {"frame_cut_short",
         allWhiteFrame().left(1000) + stop + checkerFrame(),
         {OutputStop, StillFrame},
         "bad-end:1000 "},
        {"errors_apart",
         QByteArray("ab") + start + badCalibration + stop,
         {OutputStart, OutputStop},
         "garbage:2 bad-end:6 "},
        {"truncated_at_end", start + allWhiteFrame().left(500), {OutputStart}, "truncated:500 "},
        {"truncated_packet_then_whole_one",
         QByteArray::fromHex("FF01") + QByteArray(10, 'x') + stop,
         {OutputStop},
         "truncated:12 "},
        {"lone_start_byte_at_end", start + QByteArray(1, char(0xFF)), {OutputStart}, "truncated:1 "},
        {"garbage_then_truncated",
         QByteArray("abc") + allWhiteFrame().left(102),
         {},
         "garbage:3 truncated:102 "},
        {"only_garbage", QByteArray("hello"), {}, "garbage:5 "},
        {"empty", QByteArray(), {}, ""},
    };
}

class Resync : public testing::TestWithParam<ResyncCase>
{
};

TEST_P(Resync, FindsTheNextPacketWhateverTheChunking)
{
    const ResyncCase &c = GetParam();
    for (int cut : kCuts) {
        SCOPED_TRACE("cut " + std::to_string(cut));
        const Received got = parse(c.stream, cut);
        std::vector<std::uint8_t> commands;
        for (const ParsedPacket &p : got.packets)
            commands.push_back(p.command);
        EXPECT_EQ(commands, c.commands);
        // The counts must not depend on the cut either: the five bytes of only_garbage arriving
        // singly give one error of 5, not five errors of 1.
        EXPECT_EQ(describe(got.errors), c.errors);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, Resync, testing::ValuesIn(resyncCases()),
                         [](const testing::TestParamInfo<ResyncCase> &info) { return info.param.name; });

} // namespace
