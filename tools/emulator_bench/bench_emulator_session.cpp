// How fast the emulator's session takes a stream of video frames, read in socket-sized chunks:
// it must stay far above 60 frames/s of 259 204 bytes (15.5 MB/s).

#include <board_session.h>

#include <device_packet.h>

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

namespace {

void BM_FeedFrames(benchmark::State &state)
{
    const qsizetype chunk = state.range(0);
    cv::Mat image(360, 360, CV_8UC1);
    cv::randu(image, 0, 255);
    // Garbage-free stream of frames, cut at a size that does not line up with the packets.
    QByteArray stream;
    for (int i = 0; i < 8; ++i)
        stream += DevicePacket::grayFrame(image, true);

    emulator::BoardSession session;
    quint64 events = 0;
    session.setEventSink([&](const emulator::SessionEvent &) { ++events; });
    session.beginStream();
    qint64 us = 0;
    for (auto _ : state) {
        for (qsizetype off = 0; off < stream.size(); off += chunk)
            session.feed(stream.constData() + off, std::min(chunk, stream.size() - off), us += 100);
        benchmark::DoNotOptimize(session.stats(us));
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()) * 8, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FeedFrames)->Arg(4096)->Arg(65536)->Arg(262144);

} // namespace

BENCHMARK_MAIN();
