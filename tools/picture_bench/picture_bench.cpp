// A still picture from its file to the panel's frame packet (StillPicture::load, the fit, the
// frame builder), the JPEG path beside the lossless kinds at one size, in one run:
//
//   vexora-picture-bench [--benchmark_repetitions=N ...] [--size=WxH]
//
// The pictures are made once in a temporary folder: a colour photograph's stand-in (smooth
// gradients with a little noise, so that the files compress as photographs do).

#include "device_packet.h"
#include "panel_fit.h"
#include "still_picture.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

cv::Size g_size(4000, 3000);
QTemporaryDir *g_dir = nullptr;

cv::Mat photograph(int depth)
{
    cv::Mat m(g_size, CV_MAKETYPE(depth, 3));
    const double full = depth == CV_16U ? 65535.0 : 255.0;
    cv::Mat grain(g_size, CV_32FC3);
    cv::theRNG().state = 20;
    cv::randn(grain, 0, 0.02);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) {
            const cv::Vec3f g = grain.at<cv::Vec3f>(y, x);
            const double u = double(x) / m.cols, v = double(y) / m.rows;
            const double b = std::clamp(0.5 + 0.4 * std::sin(6 * u) * v + g[0], 0.0, 1.0);
            const double gr = std::clamp(u * 0.8 + 0.1 + g[1], 0.0, 1.0);
            const double r = std::clamp(v * 0.9 + 0.05 * std::cos(9 * u) + g[2], 0.0, 1.0);
            if (depth == CV_16U)
                m.at<cv::Vec3w>(y, x) = cv::Vec3w(ushort(b * full), ushort(gr * full), ushort(r * full));
            else
                m.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(b * full), uchar(gr * full), uchar(r * full));
        }
    return m;
}

QString fixture(const char *name)
{
    return g_dir->filePath(QString::fromLatin1(name));
}

void loadToFrame(benchmark::State &state, const char *name)
{
    const QString path = fixture(name);
    for (auto _ : state) {
        const StillPicture::Result picture = StillPicture::load(path);
        if (!picture.error.isEmpty()) {
            state.SkipWithError(qPrintable(picture.error));
            return;
        }
        cv::Mat panel;
        Media::toPanel(picture.gray, Media::PanelFit::Stretch, panel);
        benchmark::DoNotOptimize(DevicePacket::grayFrame(panel, false));
    }
    state.counters["file_mb"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
}

bool makeFixtures()
{
    const cv::Mat eight = photograph(CV_8U);
    const cv::Mat sixteen = photograph(CV_16U);
    return cv::imwrite(fixture("photo.jpg").toStdString(), eight, {cv::IMWRITE_JPEG_QUALITY, 95}) &&
           cv::imwrite(fixture("photo.png").toStdString(), eight) &&
           cv::imwrite(fixture("photo16.png").toStdString(), sixteen) &&
           cv::imwrite(fixture("photo16.tif").toStdString(), sixteen) &&
           cv::imwrite(fixture("photo.webp").toStdString(), eight);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        int w = 0, h = 0;
        if (std::sscanf(argv[i], "--size=%dx%d", &w, &h) == 2 && w > 0 && h > 0)
            g_size = cv::Size(w, h);
        else
            args.push_back(argv[i]);
    }
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    QTemporaryDir dir;
    g_dir = &dir;
    if (!dir.isValid() || !makeFixtures()) {
        std::fprintf(stderr, "vexora-picture-bench: cannot write the pictures\n");
        return 1;
    }
    const std::string size = std::to_string(g_size.width) + "x" + std::to_string(g_size.height);
    for (const char *name : {"photo.jpg", "photo.png", "photo16.png", "photo16.tif", "photo.webp"})
        benchmark::RegisterBenchmark(("LoadToFrame/" + size + "/" + name).c_str(), loadToFrame, name)
            ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
