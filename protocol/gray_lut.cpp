#include "gray_lut.h"

#include <opencv2/core.hpp>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VEXORA_LUT_VBMI 1
#endif

namespace Media {

namespace {

#ifdef VEXORA_LUT_VBMI
constexpr size_t kVbmiBlock = 64;

// Four 64-byte quarters of the table; two two-register permutes look up 64 pixels, the pixel's
// top bit picks between them. A 360 x 360 frame in a few microseconds, where a byte-by-byte loop
// takes tens (vexora-stream-bench --lut).
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void lookUpVbmi(const std::uint8_t *table,
                                                                       std::uint8_t *pixels, size_t count)
{
    const __m512i q0 = _mm512_loadu_si512(table);
    const __m512i q1 = _mm512_loadu_si512(table + kVbmiBlock);
    const __m512i q2 = _mm512_loadu_si512(table + 2 * kVbmiBlock);
    const __m512i q3 = _mm512_loadu_si512(table + 3 * kVbmiBlock);
    size_t i = 0;
    for (; i + kVbmiBlock <= count; i += kVbmiBlock) {
        const __m512i g = _mm512_loadu_si512(pixels + i);
        const __m512i low = _mm512_permutex2var_epi8(q0, g, q1);  // levels 0-127
        const __m512i high = _mm512_permutex2var_epi8(q2, g, q3); // levels 128-255
        _mm512_storeu_si512(pixels + i, _mm512_mask_blend_epi8(_mm512_movepi8_mask(g), low, high));
    }
    for (; i < count; ++i)
        pixels[i] = table[pixels[i]];
}

bool haveVbmi()
{
    static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vbmi");
    return have;
}
#endif

} // namespace

GrayTable identityGrayTable()
{
    GrayTable t{};
    for (int g = 0; g < kGrayLevels; ++g)
        t[size_t(g)] = std::uint8_t(g);
    return t;
}

void applyGrayTable(const GrayTable &table, cv::Mat &gray)
{
    CV_Assert(gray.type() == CV_8UC1);
#ifdef VEXORA_LUT_VBMI
    if (haveVbmi()) {
        if (gray.isContinuous()) {
            lookUpVbmi(table.data(), gray.ptr<std::uint8_t>(), gray.total());
        } else {
            for (int r = 0; r < gray.rows; ++r)
                lookUpVbmi(table.data(), gray.ptr<std::uint8_t>(r), size_t(gray.cols));
        }
        return;
    }
#endif
    // Elsewhere cv::LUT, in place: a table load per pixel.
    const cv::Mat lut(1, kGrayLevels, CV_8UC1, const_cast<std::uint8_t *>(table.data()));
    cv::LUT(gray, lut, gray);
}

} // namespace Media
