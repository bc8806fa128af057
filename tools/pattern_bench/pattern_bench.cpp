// The producer's work per frame of a temporal pattern at 360 x 360: frame n rendered by the pattern
// source into the panel's image, alone and with its video frame packet built, each form beside a
// still pattern rendered from scratch for scale.
//
//   vexora-pattern-bench [--benchmark_repetitions=N ...]

#include "device_packet.h"
#include "pattern_source.h"

#include <pattern.h>
#include <render.h>

#include <benchmark/benchmark.h>

#include <QString>

namespace {

Patterns::Pattern parsed(const char *text)
{
    return *Patterns::parse(QLatin1String(text)).pattern;
}

// Frame after frame from one source, as the producer takes them.
void frames(benchmark::State &state, const char *text, bool packet)
{
    Media::PatternSource source(parsed(text));
    cv::Mat panel(Patterns::kSide, Patterns::kSide, CV_8UC1);
    for (auto _ : state) {
        source.next(panel);
        if (packet) {
            QByteArray p = DevicePacket::grayFrame(panel, true);
            benchmark::DoNotOptimize(p.data());
        }
        benchmark::DoNotOptimize(panel.data);
    }
    state.SetItemsProcessed(state.iterations());
}

void stillRender(benchmark::State &state, const char *text)
{
    const Patterns::Pattern pattern = parsed(text);
    for (auto _ : state) {
        cv::Mat image = Patterns::render(pattern);
        benchmark::DoNotOptimize(image.data);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK_CAPTURE(frames, alternate, "alternate:0:255:2", false);
BENCHMARK_CAPTURE(frames, movingbar, "movingbar:8:4:255:0", false);
BENCHMARK_CAPTURE(frames, blink_zoneplate, "blink:zoneplate:30", false);
BENCHMARK_CAPTURE(frames, scroll_zoneplate, "scroll:zoneplate:3:2", false);
BENCHMARK_CAPTURE(frames, alternate_with_packet, "alternate:0:255:2", true);
BENCHMARK_CAPTURE(frames, movingbar_with_packet, "movingbar:8:4:255:0", true);
BENCHMARK_CAPTURE(frames, blink_zoneplate_with_packet, "blink:zoneplate:30", true);
BENCHMARK_CAPTURE(frames, scroll_zoneplate_with_packet, "scroll:zoneplate:3:2", true);
BENCHMARK_CAPTURE(stillRender, zoneplate_from_scratch, "zoneplate");
BENCHMARK_CAPTURE(stillRender, gray_from_scratch, "gray:128");

BENCHMARK_MAIN();
