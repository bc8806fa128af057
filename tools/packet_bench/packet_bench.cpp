// Frame packet building and the frame's log line, each beside a plain reference written the way the
// packet formats and the port manager's log line are worded: append byte by byte, log the full hex.
//
//   vexora-packet-bench [--benchmark_repetitions=N ...]

#include "device_packet.h"
#include "packet_parser.h"
#include "port_manager.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <QString>

#include <algorithm>

namespace {

const QString kLogSending = QStringLiteral("发送数据 = ");

cv::Mat grayPicture(int cols, int rows)
{
    cv::Mat m(rows, cols, CV_8UC1);
    cv::theRNG().state = 12345;
    cv::randu(m, 0, 256);
    return m;
}

// The image frame as worded: start byte, resize into a new matrix, command, then every pixel
// appended as two single bytes, end mark.
QByteArray referenceGrayFrame(const cv::Mat &image, bool streamed)
{
    QByteArray packet;
    packet.append(char(0xFF));
    cv::Mat resized;
    cv::resize(image, resized, cv::Size(360, 360), 0, 0, cv::INTER_LINEAR);
    packet.append(streamed ? char(0x00) : char(0x04));
    for (int r = 0; r < resized.rows; ++r) {
        for (int c = 0; c < resized.cols; ++c) {
            packet.append(char(0x00));
            packet.append(char(resized.at<uchar>(r, c)));
        }
    }
    packet.append(char(0x0D));
    packet.append(char(0x0A));
    return packet;
}

void grayFrameBench(benchmark::State &state, const cv::Mat &image, bool reference)
{
    for (auto _ : state) {
        QByteArray p = reference ? referenceGrayFrame(image, true) : DevicePacket::grayFrame(image, true);
        benchmark::DoNotOptimize(p.data());
    }
    state.SetBytesProcessed(state.iterations() * DevicePacket::packetLength(DevicePacket::kFramePayload));
}

void grayFrame_1080p(benchmark::State &state)
{
    grayFrameBench(state, grayPicture(1920, 1080), false);
}
void grayFrame_1080p_reference(benchmark::State &state)
{
    grayFrameBench(state, grayPicture(1920, 1080), true);
}
void grayFrame_360(benchmark::State &state)
{
    grayFrameBench(state, grayPicture(360, 360), false);
}
void grayFrame_360_reference(benchmark::State &state)
{
    grayFrameBench(state, grayPicture(360, 360), true);
}

void frameLogLine(benchmark::State &state)
{
    const QByteArray packet = DevicePacket::grayFrame(grayPicture(1920, 1080), true);
    for (auto _ : state) {
        QString line = kLogSending + PortManager::packetLogText(packet);
        benchmark::DoNotOptimize(line.data());
    }
}

void frameLogLine_reference(benchmark::State &state)
{
    const QByteArray packet = DevicePacket::grayFrame(grayPicture(1920, 1080), true);
    for (auto _ : state) {
        QString line = kLogSending + packet.toHex().toUpper();
        benchmark::DoNotOptimize(line.data());
    }
}

// The emulator's side: a second of video arriving in socket-sized reads. The broken variant has every
// frame's end mark damaged, so the parser tries and gives up every start byte inside each frame.
void parseStream(benchmark::State &state, bool broken)
{
    constexpr int kFrames = 60;
    constexpr qsizetype kRead = 64 * 1024;
    QByteArray frame = DevicePacket::grayFrame(grayPicture(1920, 1080), true);
    if (broken)
        frame[frame.size() - 1] = 0;
    QByteArray stream;
    for (int i = 0; i < kFrames; ++i)
        stream += frame;

    qsizetype packets = 0;
    DevicePacket::PacketParser parser([&packets](const DevicePacket::ParsedPacket &) { ++packets; },
                                      [](DevicePacket::FramingError, qsizetype) {});
    for (auto _ : state) {
        for (qsizetype at = 0; at < stream.size(); at += kRead)
            parser.feed(stream.constData() + at, std::min(kRead, stream.size() - at));
        parser.finish();
    }
    benchmark::DoNotOptimize(packets);
    state.SetBytesProcessed(state.iterations() * stream.size());
}

void parseFrames(benchmark::State &state)
{
    parseStream(state, false);
}
void parseBrokenFrames(benchmark::State &state)
{
    parseStream(state, true);
}

} // namespace

BENCHMARK(grayFrame_1080p)->Unit(benchmark::kMicrosecond);
BENCHMARK(grayFrame_1080p_reference)->Unit(benchmark::kMicrosecond);
BENCHMARK(grayFrame_360)->Unit(benchmark::kMicrosecond);
BENCHMARK(grayFrame_360_reference)->Unit(benchmark::kMicrosecond);
BENCHMARK(frameLogLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(frameLogLine_reference)->Unit(benchmark::kMicrosecond);
BENCHMARK(parseFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(parseBrokenFrames)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
