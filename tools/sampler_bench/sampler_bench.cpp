// The panel sampler beside the exact way it stands in for (swscale to BGR as OpenCV calls it, BGR
// to gray, the bilinear resize), on random 8-bit 4:2:0 pictures of the common sizes and 10-bit ones
// at 1080p and 4K.
//
//   vexora-sampler-bench [--benchmark_repetitions=N ...]

#include "panel_sampler.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <libswscale/swscale.h>
}

#include <memory>
#include <vector>

namespace {

struct Picture
{
    int width;
    int height;
    cv::Mat y, u, v;
    Picture(int w, int h)
        : width(w), height(h), y(h, w, CV_8UC1), u(h / 2, w / 2, CV_8UC1), v(h / 2, w / 2, CV_8UC1)
    {
        cv::theRNG().state = 12345;
        cv::randu(y, 16, 236);
        cv::randu(u, 16, 240);
        cv::randu(v, 16, 240);
    }
    Media::Yuv420Planes planes() const
    {
        Media::Yuv420Planes p;
        p.y = y.data;
        p.u = u.data;
        p.v = v.data;
        p.yStride = int(y.step);
        p.uStride = int(u.step);
        p.vStride = int(v.step);
        return p;
    }
};

void sampler(benchmark::State &state, int width, int height, int turn)
{
    const Picture picture(width, height);
    Media::PanelSampler sampler;
    sampler.configure(width, height, turn);
    cv::Mat panel(Media::kPanelSide, Media::kPanelSide, CV_8UC1);
    for (auto _ : state) {
        sampler.fromYuv420(picture.planes(), panel);
        benchmark::DoNotOptimize(panel.data);
    }
}

// The same over pictures that together exceed the caches, as a decoder's fresh frames are.
void samplerCold(benchmark::State &state, int width, int height)
{
    constexpr int kPictures = 24;
    std::vector<std::unique_ptr<Picture>> pictures;
    for (int i = 0; i < kPictures; ++i)
        pictures.push_back(std::make_unique<Picture>(width, height));
    Media::PanelSampler sampler;
    sampler.configure(width, height, 0);
    cv::Mat panel(Media::kPanelSide, Media::kPanelSide, CV_8UC1);
    int next = 0;
    for (auto _ : state) {
        sampler.fromYuv420(pictures[size_t(next)]->planes(), panel);
        next = (next + 1) % kPictures;
        benchmark::DoNotOptimize(panel.data);
    }
}

// swscale to BGR, BGR to gray and the bilinear resize, on the planes of one picture.
void exactFrom(benchmark::State &state, AVPixelFormat format, const cv::Mat &y, const cv::Mat &u,
               const cv::Mat &v)
{
    const int width = y.cols;
    const int height = y.rows;
    SwsContext *sws = sws_getContext(width, height, format, width, height, AV_PIX_FMT_BGR24, SWS_BICUBIC,
                                     nullptr, nullptr, nullptr);
    cv::Mat bgr(height, width, CV_8UC3);
    cv::Mat gray;
    cv::Mat panel;
    const std::uint8_t *const in[4] = {y.data, u.data, v.data, nullptr};
    const int inStride[4] = {int(y.step), int(u.step), int(v.step), 0};
    std::uint8_t *const out[4] = {bgr.data, nullptr, nullptr, nullptr};
    const int outStride[4] = {int(bgr.step), 0, 0, 0};
    for (auto _ : state) {
        sws_scale(sws, in, inStride, 0, height, out, outStride);
        cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
        cv::resize(gray, panel, cv::Size(Media::kPanelSide, Media::kPanelSide), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(panel.data);
    }
    sws_freeContext(sws);
}

void exact(benchmark::State &state, int width, int height)
{
    const Picture picture(width, height);
    exactFrom(state, AV_PIX_FMT_YUV420P, picture.y, picture.u, picture.v);
}

// 10-bit planes, limited range.
struct TenBitPicture
{
    cv::Mat y, u, v;
    TenBitPicture(int w, int h) : y(h, w, CV_16UC1), u(h / 2, w / 2, CV_16UC1), v(h / 2, w / 2, CV_16UC1)
    {
        cv::theRNG().state = 12345;
        cv::randu(y, 64, 941);
        cv::randu(u, 64, 961);
        cv::randu(v, 64, 961);
    }
};

void samplerTenBit(benchmark::State &state, int width, int height)
{
    const TenBitPicture picture(width, height);
    Media::PanelSampler sampler;
    sampler.configureTenBit(width, height, height, 0);
    Media::Yuv420Planes16 p;
    p.y = picture.y.ptr<std::uint16_t>();
    p.u = picture.u.ptr<std::uint16_t>();
    p.v = picture.v.ptr<std::uint16_t>();
    p.yStride = int(picture.y.step);
    p.uStride = int(picture.u.step);
    p.vStride = int(picture.v.step);
    cv::Mat panel(Media::kPanelSide, Media::kPanelSide, CV_8UC1);
    for (auto _ : state) {
        sampler.fromYuv420TenBit(p, panel);
        benchmark::DoNotOptimize(panel.data);
    }
}

void exactTenBit(benchmark::State &state, int width, int height)
{
    const TenBitPicture picture(width, height);
    exactFrom(state, AV_PIX_FMT_YUV420P10LE, picture.y, picture.u, picture.v);
}

void registerAll()
{
    struct Size
    {
        const char *name;
        int width;
        int height;
    };
    for (const Size &s : {Size{"360p", 640, 360}, Size{"720p", 1280, 720}, Size{"1080p", 1920, 1080},
                          Size{"4K", 3840, 2160}}) {
        benchmark::RegisterBenchmark((std::string("sampler_") + s.name).c_str(), sampler, s.width, s.height,
                                     0);
        benchmark::RegisterBenchmark((std::string("exact_") + s.name).c_str(), exact, s.width, s.height);
    }
    benchmark::RegisterBenchmark("sampler_cold_1080p", samplerCold, 1920, 1080);
    benchmark::RegisterBenchmark("sampler_cold_4K", samplerCold, 3840, 2160);
    benchmark::RegisterBenchmark("sampler_10bit_1080p", samplerTenBit, 1920, 1080);
    benchmark::RegisterBenchmark("exact_10bit_1080p", exactTenBit, 1920, 1080);
    benchmark::RegisterBenchmark("sampler_10bit_4K", samplerTenBit, 3840, 2160);
    benchmark::RegisterBenchmark("exact_10bit_4K", exactTenBit, 3840, 2160);
    benchmark::RegisterBenchmark("sampler_1080p_turned_90", sampler, 1920, 1080, 90);
    benchmark::RegisterBenchmark("sampler_1080p_turned_180", sampler, 1920, 1080, 180);
}

} // namespace

int main(int argc, char **argv)
{
    cv::setNumThreads(0); // as the playback runs OpenCV: one thread
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
