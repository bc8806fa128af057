// The panel sampler against the way it stands in for, on random planes (every sample value, so
// that every clamp is reached): swscale to BGR at the size it is asked to convert, the visible
// picture turned, OpenCV's BGR to gray and its bilinear resize. The sampler copies that arithmetic,
// so the two must agree on every pixel.

#include "gray_image.h"
#include "panel_sampler.h"
#include "picture_turn.h"

#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavutil/cpu.h>
#include <libswscale/swscale.h>
}

#include <cstdint>

class TestPanelSampler : public QObject
{
    Q_OBJECT

  private slots:
    void followsSwscale_data();
    void followsSwscale();
    void tenBitSizesItFollows_data();
    void tenBitSizesItFollows();
};

namespace {

// A 4:2:0 picture of `convertedHeight` rows of which the first `height` are shown.
struct Planes
{
    cv::Mat y, u, v;
    Planes(int width, int convertedHeight, int bits)
    {
        const int type = bits > 8 ? CV_16UC1 : CV_8UC1;
        y.create(convertedHeight, width, type);
        u.create((convertedHeight + 1) / 2, (width + 1) / 2, type);
        v.create(u.size(), type);
        cv::RNG rng(width * 7919 + convertedHeight);
        for (cv::Mat *plane : {&y, &u, &v})
            rng.fill(*plane, cv::RNG::UNIFORM, 0, 1 << bits);
    }
};

cv::Mat reference(const Planes &p, int height, int turn, int bits)
{
    const int width = p.y.cols;
    const int converted = p.y.rows;
    SwsContext *sws =
        sws_getContext(width, converted, bits > 8 ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P, width,
                       converted, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    cv::Mat bgr(converted, width, CV_8UC3);
    const std::uint8_t *const in[4] = {p.y.data, p.u.data, p.v.data, nullptr};
    const int inStride[4] = {int(p.y.step), int(p.u.step), int(p.v.step), 0};
    std::uint8_t *const out[4] = {bgr.data, nullptr, nullptr, nullptr};
    const int outStride[4] = {int(bgr.step), 0, 0, 0};
    sws_scale(sws, in, inStride, 0, converted, out, outStride);
    sws_freeContext(sws);
    cv::Mat turned, gray, panel;
    Media::turnClockwise(bgr(cv::Rect(0, 0, width, height)), turn, turned);
    Media::toGray8(turned, gray);
    cv::resize(gray, panel, cv::Size(Media::kPanelSide, Media::kPanelSide), 0, 0, cv::INTER_LINEAR);
    return panel;
}

} // namespace

void TestPanelSampler::followsSwscale_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("convertedHeight"); // the decoder's coded height, where it is larger
    QTest::addColumn<int>("turn");
    for (const int turn : {0, 90, 180, 270}) {
        QTest::addRow("8-bit 1080p, turn %d", turn) << 8 << 1920 << 1080 << 1080 << turn;
        QTest::addRow("10-bit 1080p coded 1088, turn %d", turn) << 10 << 1920 << 1080 << 1088 << turn;
        QTest::addRow("10-bit 202x150, turn %d", turn) << 10 << 202 << 150 << 150 << turn;
    }
    QTest::newRow("10-bit 1080p, its last rows shown") << 10 << 1920 << 1080 << 1080 << 0;
    QTest::newRow("10-bit 4K") << 10 << 3840 << 2160 << 2160 << 0;
    QTest::newRow("10-bit 720p") << 10 << 1280 << 720 << 720 << 0;
    QTest::newRow("10-bit 360p, whole rows") << 10 << 640 << 360 << 360 << 0;
    QTest::newRow("10-bit odd height") << 10 << 96 << 63 << 63 << 0;
    QTest::newRow("10-bit 16x9, fewest rows") << 10 << 16 << 9 << 9 << 0;
    QTest::newRow("10-bit 2 columns") << 10 << 2 << 40 << 40 << 90;
}

void TestPanelSampler::followsSwscale()
{
    QFETCH(int, bits);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, convertedHeight);
    QFETCH(int, turn);
    if (!(av_get_cpu_flags() & AV_CPU_FLAG_SSSE3))
        QSKIP("the sampler follows swscale's x86 SSSE3 and MMX code");
    const Planes planes(width, convertedHeight, bits);
    Media::PanelSampler sampler;
    cv::Mat panel(Media::kPanelSide, Media::kPanelSide, CV_8UC1);
    if (bits > 8) {
        QVERIFY(Media::PanelSampler::followsTenBit(width, convertedHeight));
        sampler.configureTenBit(width, height, convertedHeight, turn);
        QVERIFY(sampler.configuredForTenBit(width, height, convertedHeight, turn));
        QVERIFY(!sampler.configuredFor(width, height, turn));
        Media::Yuv420Planes16 p;
        p.y = planes.y.ptr<std::uint16_t>();
        p.u = planes.u.ptr<std::uint16_t>();
        p.v = planes.v.ptr<std::uint16_t>();
        p.yStride = int(planes.y.step);
        p.uStride = int(planes.u.step);
        p.vStride = int(planes.v.step);
        sampler.fromYuv420TenBit(p, panel);
    } else {
        sampler.configure(width, height, turn);
        QVERIFY(!sampler.configuredForTenBit(width, height, convertedHeight, turn));
        Media::Yuv420Planes p;
        p.y = planes.y.data;
        p.u = planes.u.data;
        p.v = planes.v.data;
        p.yStride = int(planes.y.step);
        p.uStride = int(planes.u.step);
        p.vStride = int(planes.v.step);
        sampler.fromYuv420(p, panel);
    }
    const cv::Mat expected = reference(planes, height, turn, bits);
    cv::Mat difference;
    cv::absdiff(panel, expected, difference);
    QCOMPARE(cv::countNonZero(difference), 0);
}

void TestPanelSampler::tenBitSizesItFollows_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("convertedHeight");
    QTest::addColumn<bool>("follows");
    QTest::newRow("1080p") << 1920 << 1088 << true;
    QTest::newRow("9 rows") << 16 << 9 << true;
    QTest::newRow("8 rows: a two-tap filter") << 16 << 8 << false;
    QTest::newRow("odd width: full chroma interpolation") << 95 << 64 << false;
    QTest::newRow("empty") << 0 << 0 << false;
}

// Sizes whose conversion swscale does in other code are left to the exact way.
void TestPanelSampler::tenBitSizesItFollows()
{
    QFETCH(int, width);
    QFETCH(int, convertedHeight);
    QFETCH(bool, follows);
    QCOMPARE(Media::PanelSampler::followsTenBit(width, convertedHeight), follows);
}

QTEST_APPLESS_MAIN(TestPanelSampler)
#include "tst_panel_sampler.moc"
