#include "panel_sampler.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VEXORA_WIDE_GRAY 1
#endif

namespace Media {

namespace {

static_assert(kPanelSide % 8 == 0, "the horizontal pass mixes eight columns at a time");

// OpenCV's fixed-point resize weights: 11 fractional bits.
constexpr int kWeightBits = 11;
constexpr int kWeightOne = 1 << kWeightBits;

// swscale's x86 (SSSE3) unscaled converter works on samples shifted left by 3 and multiplies with
// 16-bit coefficients keeping the high half. Its BT.601 coefficients: 8192 (1.0) times the factor,
// luma stretched by 255/219 for limited range, chroma shrunk by 224/255 for full range.
constexpr int kSampleShift = 3;
constexpr int kChromaOffset = 128 << kSampleShift;
struct Coefficients
{
    int lumaOffset;
    int luma;
    int redFromV;
    int blueFromU;
    int greenFromU;
    int greenFromV;
};
constexpr Coefficients kLimitedRange{16 << kSampleShift, 9539, 13075, 16525, -3209, -6660};
constexpr Coefficients kFullRange{0, 8192, 11485, 14516, -2819, -5850};

// OpenCV's BGR to gray for 8-bit pictures: 15 fractional bits, rounded.
constexpr int kGrayBits = 15;
constexpr int kGrayB = 3735;
constexpr int kGrayG = 19235;
constexpr int kGrayR = 9798;

int highHalf(int a, int b)
{
    return (a * b) >> 16; // arithmetic shift, as pmulhw
}

struct ColourTables
{
    std::array<short, 256> luma{};
    std::array<short, 256> redV{};
    std::array<short, 256> blueU{};
    std::array<short, 256> greenU{};
    std::array<short, 256> greenV{};
    explicit ColourTables(const Coefficients &k)
    {
        for (int i = 0; i < 256; ++i) {
            const int c = (i << kSampleShift) - kChromaOffset;
            luma[i] = short(highHalf((i << kSampleShift) - k.lumaOffset, k.luma));
            redV[i] = short(highHalf(c, k.redFromV));
            blueU[i] = short(highHalf(c, k.blueFromU));
            greenU[i] = short(highHalf(c, k.greenFromU));
            greenV[i] = short(highHalf(c, k.greenFromV));
        }
    }
};

const ColourTables &colourTables(bool fullRange)
{
    static const ColourTables limited(kLimitedRange);
    static const ColourTables full(kFullRange);
    return fullRange ? full : limited;
}

inline int clamp8(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

inline std::uint8_t grayOf(const ColourTables &t, int y, int u, int v)
{
    const int l = t.luma[y];
    const int b = clamp8(l + t.blueU[u]);
    const int g = clamp8(l + t.greenU[u] + t.greenV[v]);
    const int r = clamp8(l + t.redV[v]);
    return std::uint8_t((b * kGrayB + g * kGrayG + r * kGrayR + (1 << (kGrayBits - 1))) >> kGrayBits);
}

#if defined(__SSE2__)
// The converter's steps on 8 pixels in 16-bit lanes, each sample already at 8 times its 8-bit
// scale (an 8-bit sample shifted left by 3; the scaler's vertical sums of 10-bit samples are at
// that scale too): offsets taken off, high halves of the products, the sums (which never leave
// the 16-bit range, so saturating or not is the same), B, G and R clamped to 0..255 as packuswb
// does; then the gray weights in 32 bits.
inline __m128i grayEight(__m128i y8, __m128i u8, __m128i v8, const Coefficients &k)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i uc = _mm_subs_epi16(u8, _mm_set1_epi16(kChromaOffset));
    const __m128i vc = _mm_subs_epi16(v8, _mm_set1_epi16(kChromaOffset));
    const __m128i l = _mm_mulhi_epi16(_mm_sub_epi16(y8, _mm_set1_epi16(short(k.lumaOffset))),
                                      _mm_set1_epi16(short(k.luma)));
    const __m128i g0 = _mm_adds_epi16(_mm_mulhi_epi16(uc, _mm_set1_epi16(short(k.greenFromU))),
                                      _mm_mulhi_epi16(vc, _mm_set1_epi16(short(k.greenFromV))));
    const __m128i b = _mm_unpacklo_epi8(
        _mm_packus_epi16(_mm_adds_epi16(l, _mm_mulhi_epi16(uc, _mm_set1_epi16(short(k.blueFromU)))), zero),
        zero);
    const __m128i g = _mm_unpacklo_epi8(_mm_packus_epi16(_mm_adds_epi16(l, g0), zero), zero);
    const __m128i r = _mm_unpacklo_epi8(
        _mm_packus_epi16(_mm_adds_epi16(l, _mm_mulhi_epi16(vc, _mm_set1_epi16(short(k.redFromV)))), zero),
        zero);
    const __m128i weightsBG = _mm_set_epi16(kGrayG, kGrayB, kGrayG, kGrayB, kGrayG, kGrayB, kGrayG, kGrayB);
    const __m128i weightsR1 = _mm_set_epi16(1 << (kGrayBits - 1), kGrayR, 1 << (kGrayBits - 1), kGrayR,
                                            1 << (kGrayBits - 1), kGrayR, 1 << (kGrayBits - 1), kGrayR);
    const __m128i one = _mm_set1_epi16(1);
    const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(b, g), weightsBG),
                                     _mm_madd_epi16(_mm_unpacklo_epi16(r, one), weightsR1));
    const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(b, g), weightsBG),
                                     _mm_madd_epi16(_mm_unpackhi_epi16(r, one), weightsR1));
    return _mm_packs_epi32(_mm_srai_epi32(lo, kGrayBits), _mm_srai_epi32(hi, kGrayBits));
}
#endif

// The same on one pixel.
inline std::uint8_t grayOfScaled(int y8, int u8, int v8, const Coefficients &k)
{
    const int uc = u8 - kChromaOffset;
    const int vc = v8 - kChromaOffset;
    const int l = highHalf(y8 - k.lumaOffset, k.luma);
    const int b = clamp8(l + highHalf(uc, k.blueFromU));
    const int g = clamp8(l + highHalf(uc, k.greenFromU) + highHalf(vc, k.greenFromV));
    const int r = clamp8(l + highHalf(vc, k.redFromV));
    return std::uint8_t((b * kGrayB + g * kGrayG + r * kGrayR + (1 << (kGrayBits - 1))) >> kGrayBits);
}

#if defined(VEXORA_WIDE_GRAY)
bool wideGrayAvailable()
{
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

__attribute__((target("avx2"))) inline __m256i clampSixteen(__m256i x)
{
    return _mm256_min_epi16(_mm256_max_epi16(x, _mm256_setzero_si256()), _mm256_set1_epi16(255));
}

// 16 bytes as 16-bit lanes, at `shift` bits up.
__attribute__((target("avx2"))) inline __m256i widened(const std::uint8_t *p, int shift)
{
    return _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
                             shift);
}

__attribute__((target("avx2"))) inline __m256i shiftedSixteen(const std::uint16_t *p, int shift)
{
    return _mm256_slli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), shift);
}

// grayEight on 16 pixels (AVX2). The in-lane unpacks before the gray weights and the in-lane pack
// after them undo each other, so the pixels keep their order.
__attribute__((target("avx2"))) inline __m256i graySixteen(__m256i y8, __m256i u8, __m256i v8,
                                                           const Coefficients &k)
{
    const __m256i uc = _mm256_subs_epi16(u8, _mm256_set1_epi16(kChromaOffset));
    const __m256i vc = _mm256_subs_epi16(v8, _mm256_set1_epi16(kChromaOffset));
    const __m256i l = _mm256_mulhi_epi16(_mm256_sub_epi16(y8, _mm256_set1_epi16(short(k.lumaOffset))),
                                         _mm256_set1_epi16(short(k.luma)));
    const __m256i g0 = _mm256_adds_epi16(_mm256_mulhi_epi16(uc, _mm256_set1_epi16(short(k.greenFromU))),
                                         _mm256_mulhi_epi16(vc, _mm256_set1_epi16(short(k.greenFromV))));
    const __m256i b =
        clampSixteen(_mm256_adds_epi16(l, _mm256_mulhi_epi16(uc, _mm256_set1_epi16(short(k.blueFromU)))));
    const __m256i g = clampSixteen(_mm256_adds_epi16(l, g0));
    const __m256i r =
        clampSixteen(_mm256_adds_epi16(l, _mm256_mulhi_epi16(vc, _mm256_set1_epi16(short(k.redFromV)))));
    const __m256i weightsBG = _mm256_set1_epi32((kGrayG << 16) | kGrayB);
    const __m256i weightsR1 = _mm256_set1_epi32(((1 << (kGrayBits - 1)) << 16) | kGrayR);
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(b, g), weightsBG),
                                        _mm256_madd_epi16(_mm256_unpacklo_epi16(r, one), weightsR1));
    const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(b, g), weightsBG),
                                        _mm256_madd_epi16(_mm256_unpackhi_epi16(r, one), weightsR1));
    return _mm256_packs_epi32(_mm256_srai_epi32(lo, kGrayBits), _mm256_srai_epi32(hi, kGrayBits));
}

// 16 gray levels in 16-bit lanes to bytes.
__attribute__((target("avx2"))) inline void storeSixteen(__m256i gray, std::uint8_t *out)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                     _mm_packus_epi16(_mm256_castsi256_si128(gray), _mm256_extracti128_si256(gray, 1)));
}

// grayPixels' blocks of 16, AVX2: how many pixels it did.
__attribute__((target("avx2"))) int grayPixelsWide(const std::uint8_t *y, const std::uint8_t *u,
                                                   const std::uint8_t *v, int count, const Coefficients &k,
                                                   std::uint8_t *out)
{
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        storeSixteen(graySixteen(widened(y + x, kSampleShift), widened(u + x, kSampleShift),
                                 widened(v + x, kSampleShift), k),
                     out + x);
    }
    return x;
}
#endif

// Gray of `count` gathered pixels, each with its own chroma samples.
void grayPixels(const std::uint8_t *y, const std::uint8_t *u, const std::uint8_t *v, int count,
                bool fullRange, std::uint8_t *out)
{
    const Coefficients &k = fullRange ? kFullRange : kLimitedRange;
    int x = 0;
#if defined(VEXORA_WIDE_GRAY)
    if (wideGrayAvailable())
        x = grayPixelsWide(y, u, v, count, k, out);
#endif
#if defined(__SSE2__)
    // The converter's own steps, 8 pixels at a time, on samples shifted left by 3.
    const __m128i zero = _mm_setzero_si128();
    const auto gray8 = [&k](__m128i ys, __m128i us, __m128i vs) {
        return grayEight(_mm_slli_epi16(ys, kSampleShift), _mm_slli_epi16(us, kSampleShift),
                         _mm_slli_epi16(vs, kSampleShift), k);
    };
    const auto load = [](const std::uint8_t *p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    };
    for (; x + 16 <= count; x += 16) {
        const __m128i ys = load(y + x);
        const __m128i us = load(u + x);
        const __m128i vs = load(v + x);
        const __m128i low =
            gray8(_mm_unpacklo_epi8(ys, zero), _mm_unpacklo_epi8(us, zero), _mm_unpacklo_epi8(vs, zero));
        const __m128i high =
            gray8(_mm_unpackhi_epi8(ys, zero), _mm_unpackhi_epi8(us, zero), _mm_unpackhi_epi8(vs, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_packus_epi16(low, high));
    }
#endif
    const ColourTables &t = colourTables(fullRange);
    for (; x < count; ++x)
        out[x] = grayOf(t, y[x], u[x], v[x]);
}

// 10 bits through swscale's scaler (same size, BGR out, bicubic): both horizontal filters are the
// identity, luma takes no vertical filter, and chroma is interpolated from H/2 rows up to H by a
// vertical bicubic filter (B 0, C 0.6) with 12-bit weights. Its x86 vertical code sums the high
// halves of each 15-bit sample (10 bits shifted left by 5) times its weight onto a rounder of 4,
// which leaves every sum at 8 times the 8-bit scale, and converts with the unscaled converter's
// coefficients; its last two rows go through the C code, on look-up tables.
constexpr int kTenBitShift = 5;     // 10-bit samples to the scaler's 15-bit ones
constexpr int kVerticalRounder = 4; // the x86 vertical code's starting value
constexpr int kFilterOne = 1 << 12; // the vertical weights' sum
// swscale's "unscaled" tolerance on a step and the weight below which an edge tap is dropped.
constexpr int kUnscaledSlack = 10;
constexpr double kReduceCutoff = 0.002;
// The last rows that swscale's x86 vertical code leaves to its C code.
constexpr int kCOutputRows = 2;
// Every filter of fewer taps goes through other x86 code.
constexpr int kLeastChromaTaps = 3;

struct VerticalFilter
{
    int taps = 0;
    std::vector<int> first;    // per output row: its first source row
    std::vector<short> weight; // per output row: `taps` weights
};

// The vertical filter swscale makes for `sourceRows` to `outputRows` with its bicubic kernel, both
// positions at the middle of the chroma rows as for 4:2:0 to a picture of full chroma (position 128
// of 256 in swscale's terms): the kernel in 2^54 fixed point, near-zero taps dropped from the edges,
// taps beyond the picture folded onto its first and last rows, the weights normalised to 4096 with
// the rounding error carried from tap to tap.
VerticalFilter bicubicChromaFilter(int sourceRows, int outputRows)
{
    constexpr std::int64_t kOne = std::int64_t(1) << 54;
    constexpr int kPosition = 128;
    constexpr int kAlign = 2; // the x86 vertical code's tap count is even
    const int step = int(((std::int64_t(sourceRows) << 16) + (outputRows >> 1)) / outputRows);
    VerticalFilter f;
    if (std::abs(step - 0x10000) < kUnscaledSlack || step > 0x10000)
        return f; // not an upscale: not the case this follows
    const int size = std::max(1, std::min(1 + 4, sourceRows - 2));
    std::vector<std::int64_t> w(size_t(outputRows) * size_t(size));
    std::vector<int> first(static_cast<size_t>(outputRows));
    std::int64_t at = ((kPosition * std::int64_t(step)) >> 7) - ((kPosition * std::int64_t(0x10000)) >> 7);
    const std::int64_t c = std::int64_t(0.6 * (1 << 24)); // B is 0
    for (int i = 0; i < outputRows; ++i) {
        int row = int((at - std::int64_t(size - 2) * (1 << 16)) / (1 << 17)); // truncated, as swscale does
        first[size_t(i)] = row;
        for (int j = 0; j < size; ++j, ++row) {
            const std::int64_t d = std::llabs(std::int64_t(row) * (1 << 17) - at) << 13;
            std::int64_t coeff = 0;
            if (d < (std::int64_t(1) << 31)) {
                const std::int64_t dd = (d * d) >> 30;
                const std::int64_t ddd = (dd * d) >> 30;
                if (d < (std::int64_t(1) << 30))
                    coeff = (12 * (1 << 24) - 6 * c) * ddd + (-18 * (1 << 24) + 6 * c) * dd +
                            (6 * (1 << 24)) * (std::int64_t(1) << 30);
                else
                    coeff =
                        (-6 * c) * ddd + (30 * c) * dd + (-48 * c) * d + (24 * c) * (std::int64_t(1) << 30);
            }
            w[size_t(i) * size_t(size) + size_t(j)] = coeff;
        }
        at += 2 * std::int64_t(step);
    }
    // Near-zero taps: shifted out on the left (keeping the first rows ascending), counted on the right.
    const auto tap = [&](int i, int j) -> std::int64_t & { return w[size_t(i) * size_t(size) + size_t(j)]; };
    int needed = 0;
    for (int i = outputRows - 1; i >= 0; --i) {
        std::int64_t cut = 0;
        for (int j = 0; j < size; ++j) {
            cut += std::llabs(tap(i, 0));
            if (double(cut) > kReduceCutoff * double(kOne))
                break;
            if (i < outputRows - 1 && first[size_t(i)] >= first[size_t(i) + 1])
                break;
            for (int k = 1; k < size; ++k)
                tap(i, k - 1) = tap(i, k);
            tap(i, size - 1) = 0;
            ++first[size_t(i)];
        }
        int kept = size;
        cut = 0;
        for (int j = size - 1; j > 0; --j) {
            cut += std::llabs(tap(i, j));
            if (double(cut) > kReduceCutoff * double(kOne))
                break;
            --kept;
        }
        needed = std::max(needed, kept);
    }
    f.taps = needed == 1 ? 1 : (needed + kAlign - 1) / kAlign * kAlign;
    std::vector<std::int64_t> kept(size_t(outputRows) * size_t(f.taps), 0);
    const auto out = [&](int i, int j) -> std::int64_t & {
        return kept[size_t(i) * size_t(f.taps) + size_t(j)];
    };
    for (int i = 0; i < outputRows; ++i) {
        for (int j = 0; j < f.taps && j < size; ++j)
            out(i, j) = tap(i, j);
    }
    // Taps outside the picture go onto its edge rows.
    for (int i = 0; i < outputRows; ++i) {
        int &row = first[size_t(i)];
        if (row < 0) {
            for (int j = 1; j < f.taps; ++j) {
                const int left = std::max(j + row, 0);
                out(i, left) += out(i, j);
                out(i, j) = 0;
            }
            row = 0;
        }
        if (row + f.taps > sourceRows) {
            const int shift = row + std::min(f.taps - sourceRows, 0);
            std::int64_t beyond = 0;
            for (int j = f.taps - 1; j >= 0; --j) {
                if (row + j >= sourceRows) {
                    beyond += out(i, j);
                    out(i, j) = 0;
                }
            }
            for (int j = f.taps - 1; j >= 0; --j)
                out(i, j) = j < shift ? 0 : out(i, j - shift);
            row -= shift;
            out(i, sourceRows - 1 - row) += beyond;
        }
    }
    f.first = std::move(first);
    f.weight.resize(size_t(outputRows) * size_t(f.taps));
    for (int i = 0; i < outputRows; ++i) {
        std::int64_t sum = 0;
        for (int j = 0; j < f.taps; ++j)
            sum += out(i, j);
        sum = std::max<std::int64_t>((sum + kFilterOne / 2) / kFilterOne, 1);
        std::int64_t error = 0;
        for (int j = 0; j < f.taps; ++j) {
            const std::int64_t v = out(i, j) + error;
            const std::int64_t q = (v >= 0 ? v + sum / 2 : v - sum / 2) / sum;
            f.weight[size_t(i) * size_t(f.taps) + size_t(j)] = short(q);
            error = v - q * sum;
        }
    }
    return f;
}

// swscale's C output to 24-bit BGR, limited range: 8-bit luma and chroma (19-bit sums, rounded
// down) index a luma table shifted by each chroma sample's share, all in 16.16 fixed point from
// the BT.601 coefficients, chroma clamped to 0..255.
struct COutputTables
{
    static constexpr int kLumaHeadroom = 512;
    std::vector<std::uint8_t> luma;
    int lumaAt = 0;
    std::int64_t redV = 0, blueU = 0, greenU = 0, greenV = 0;
    COutputTables()
    {
        constexpr int kPlane = 1024 + 2 * kLumaHeadroom;
        const std::int64_t cy = (std::int64_t(1) << 16) * 255 / 219;
        const std::int64_t oy = std::int64_t(16) << 16;
        const auto scaled = [cy](std::int64_t coeff) { return (coeff * (1 << 16) + 0x8000) / cy; };
        // BT.601 in 16.16: V to red, U to blue, U and V to green.
        redV = scaled(104597);
        blueU = scaled(132201);
        greenU = scaled(-25675);
        greenV = scaled(-53279);
        lumaAt = 326 + kLumaHeadroom;
        luma.resize(kPlane);
        std::int64_t value = -(std::int64_t(384) << 16) - kLumaHeadroom * cy - oy;
        for (int i = 0; i < kPlane; ++i, value += cy)
            luma[size_t(i)] = std::uint8_t(clamp8(int((value + 0x8000) >> 16)));
    }
    static int share(int sample, std::int64_t coeff)
    {
        return int(-(coeff >> 9) + ((std::int64_t(clamp8(sample)) * coeff) >> 16));
    }
    std::uint8_t gray(int y, int u, int v) const
    {
        const int b = luma[size_t(lumaAt + share(u, blueU) + y)];
        const int g = luma[size_t(lumaAt + share(u, greenU) + share(v, greenV) + y)];
        const int r = luma[size_t(lumaAt + share(v, redV) + y)];
        return std::uint8_t((b * kGrayB + g * kGrayG + r * kGrayR + (1 << (kGrayBits - 1))) >> kGrayBits);
    }
};

const COutputTables &cOutputTables()
{
    static const COutputTables tables;
    return tables;
}

#if defined(VEXORA_WIDE_GRAY)
// grayTenBit's blocks of 16, AVX2: how many pixels it did.
__attribute__((target("avx2"))) int grayTenBitWide(const std::uint16_t *y, const std::uint16_t *const *u,
                                                   const std::uint16_t *const *v, const short *weight,
                                                   int taps, int count, std::uint8_t *out)
{
    const __m256i rounder = _mm256_set1_epi16(kVerticalRounder);
    const __m256i full = _mm256_set1_epi16(kFilterOne);
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        __m256i us = rounder;
        __m256i vs = rounder;
        for (int t = 0; t < taps; ++t) {
            const __m256i w = _mm256_set1_epi16(weight[t]);
            us = _mm256_add_epi16(us, _mm256_mulhi_epi16(shiftedSixteen(u[t] + x, kTenBitShift), w));
            vs = _mm256_add_epi16(vs, _mm256_mulhi_epi16(shiftedSixteen(v[t] + x, kTenBitShift), w));
        }
        const __m256i ys =
            _mm256_add_epi16(rounder, _mm256_mulhi_epi16(shiftedSixteen(y + x, kTenBitShift), full));
        storeSixteen(graySixteen(ys, us, vs, kLimitedRange), out + x);
    }
    return x;
}
#endif

// Gray of `count` gathered 10-bit pixels of one converted row: luma as it is, chroma from `taps`
// gathered chroma rows with the row's weights, the way the x86 vertical code sums them.
void grayTenBit(const std::uint16_t *y, const std::uint16_t *const *u, const std::uint16_t *const *v,
                const short *weight, int taps, int count, std::uint8_t *out)
{
    const Coefficients &k = kLimitedRange;
    int x = 0;
#if defined(VEXORA_WIDE_GRAY)
    if (wideGrayAvailable())
        x = grayTenBitWide(y, u, v, weight, taps, count, out);
#endif
#if defined(__SSE2__)
    const __m128i rounder = _mm_set1_epi16(kVerticalRounder);
    const auto load = [](const std::uint16_t *p) {
        return _mm_slli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), kTenBitShift);
    };
    const __m128i full = _mm_set1_epi16(kFilterOne);
    for (; x + 8 <= count; x += 8) {
        __m128i us = rounder;
        __m128i vs = rounder;
        for (int t = 0; t < taps; ++t) {
            const __m128i w = _mm_set1_epi16(weight[t]);
            us = _mm_add_epi16(us, _mm_mulhi_epi16(load(u[t] + x), w));
            vs = _mm_add_epi16(vs, _mm_mulhi_epi16(load(v[t] + x), w));
        }
        const __m128i ys = _mm_add_epi16(rounder, _mm_mulhi_epi16(load(y + x), full));
        const __m128i gray = grayEight(ys, us, vs, k);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + x), _mm_packus_epi16(gray, gray));
    }
#endif
    for (; x < count; ++x) {
        int us = kVerticalRounder;
        int vs = kVerticalRounder;
        for (int t = 0; t < taps; ++t) {
            us += highHalf(u[t][x] << kTenBitShift, weight[t]);
            vs += highHalf(v[t][x] << kTenBitShift, weight[t]);
        }
        const int ys = kVerticalRounder + highHalf(y[x] << kTenBitShift, kFilterOne);
        out[x] = grayOfScaled(ys, us, vs, k);
    }
}

// The same for one of the last two converted rows, as the C code computes it.
void grayTenBitC(const std::uint16_t *y, const std::uint16_t *const *u, const std::uint16_t *const *v,
                 const short *weight, int taps, int count, std::uint8_t *out)
{
    constexpr int kBits = 19;
    const COutputTables &t = cOutputTables();
    for (int x = 0; x < count; ++x) {
        int us = 1 << (kBits - 1);
        int vs = 1 << (kBits - 1);
        for (int k = 0; k < taps; ++k) {
            us += (u[k][x] << kTenBitShift) * weight[k];
            vs += (v[k][x] << kTenBitShift) * weight[k];
        }
        const int ys = ((1 << (kBits - 1)) + (y[x] << kTenBitShift) * kFilterOne) >> kBits;
        out[x] = t.gray(ys, us >> kBits, vs >> kBits);
    }
}

size_t roundUp16(size_t n)
{
    return (n + 15) & ~size_t(15);
}

bool simdGatherAvailable()
{
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
    static const bool available = __builtin_cpu_supports("ssse3");
    return available;
#else
    return false;
#endif
}

#if defined(__SSE2__)
// 16 outputs at a time, each from its planned loads: a byte shuffle puts each load's samples in
// their lanes (the others zero), and the loads' results are or-ed together.
__attribute__((target("ssse3"))) inline __m128i shuffled(const std::uint8_t *row, int load,
                                                         const std::array<std::uint8_t, 16> &lane)
{
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + load)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i *>(lane.data())));
}

__attribute__((target("ssse3"))) void shuffleGather(const std::uint8_t *row, const int *loads,
                                                    const std::array<std::uint8_t, 16> *lanes,
                                                    const int *loadsPerBlock, int blocks, std::uint8_t *out)
{
    for (int b = 0; b < blocks; ++b) {
        __m128i taken = _mm_setzero_si128();
        for (int k = loadsPerBlock[b]; k > 0; --k, ++loads, ++lanes)
            taken = _mm_or_si128(taken, shuffled(row, *loads, *lanes));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * b), taken);
    }
}

// The same with `K` loads for every block (the plan pads the blocks that need fewer): the loop
// over the loads unrolls.
template <int K>
__attribute__((target("ssse3"))) void shuffleGatherEach(const std::uint8_t *row, const int *loads,
                                                        const std::array<std::uint8_t, 16> *lanes, int blocks,
                                                        std::uint8_t *out)
{
    for (int b = 0; b < blocks; ++b, loads += K, lanes += K) {
        __m128i taken = shuffled(row, loads[0], lanes[0]);
        for (int k = 1; k < K; ++k)
            taken = _mm_or_si128(taken, shuffled(row, loads[k], lanes[k]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * b), taken);
    }
}

void shuffleGatherAny(int each, const std::uint8_t *row, const int *loads,
                      const std::array<std::uint8_t, 16> *lanes, const int *loadsPerBlock, int blocks,
                      std::uint8_t *out)
{
    switch (each) {
    case 1:
        return shuffleGatherEach<1>(row, loads, lanes, blocks, out);
    case 2:
        return shuffleGatherEach<2>(row, loads, lanes, blocks, out);
    case 3:
        return shuffleGatherEach<3>(row, loads, lanes, blocks, out);
    case 4:
        return shuffleGatherEach<4>(row, loads, lanes, blocks, out);
    case 5:
        return shuffleGatherEach<5>(row, loads, lanes, blocks, out);
    case 6:
        return shuffleGatherEach<6>(row, loads, lanes, blocks, out);
    default:
        return shuffleGather(row, loads, lanes, loadsPerBlock, blocks, out);
    }
}
#endif

// OpenCV's vertical pass for 8-bit output, in its SIMD form (which it uses for every column of a
// 360-wide row): the sums lose 4 bits, each product keeps its high half, then a rounded shift by 2.
void verticalRow(const int *upper, const int *lower, short upperWeight, short lowerWeight, std::uint8_t *out)
{
    int x = 0;
#if defined(__SSE2__)
    const __m128i wu = _mm_set1_epi16(upperWeight);
    const __m128i wl = _mm_set1_epi16(lowerWeight);
    const __m128i two = _mm_set1_epi16(2);
    const auto load16 = [](const int *p) {
        return _mm_packs_epi32(_mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), 4),
                               _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 4)), 4));
    };
    const auto mix = [&](int at) {
        const __m128i sum =
            _mm_add_epi16(_mm_mulhi_epi16(load16(upper + at), wu), _mm_mulhi_epi16(load16(lower + at), wl));
        return _mm_srai_epi16(_mm_add_epi16(sum, two), 2);
    };
    for (; x + 16 <= kPanelSide; x += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_packus_epi16(mix(x), mix(x + 8)));
#endif
    for (; x < kPanelSide; ++x) {
        const int v =
            (((upperWeight * (upper[x] >> 4)) >> 16) + ((lowerWeight * (lower[x] >> 4)) >> 16) + 2) >> 2;
        out[x] = std::uint8_t(clamp8(v));
    }
}

} // namespace

LinearTaps linearTaps(int sourceLength, bool horizontal)
{
    // The same expressions and types as OpenCV's resize, so that every weight rounds the same way.
    const double inverseScale = double(kPanelSide) / sourceLength;
    const double scale = 1.0 / inverseScale;
    const int last = sourceLength - 1;
    LinearTaps taps;
    for (int d = 0; d < kPanelSide; ++d) {
        float f = float((d + 0.5) * scale - 0.5);
        int s = int(std::floor(f));
        f -= float(s);
        // Horizontally a sample beyond either edge takes the edge column with full weight;
        // vertically the weights stay and both rows are clamped to the picture.
        if (horizontal && (s < 0 || s >= last)) {
            s = std::clamp(s, 0, last);
            f = 0.f;
        }
        taps.first[d] = std::clamp(s, 0, last);
        taps.second[d] = std::clamp(s + 1, 0, last);
        taps.firstWeight[d] = short(std::lrint((1.f - f) * kWeightOne));
        taps.secondWeight[d] = short(std::lrint(f * kWeightOne));
    }
    return taps;
}

void PanelSampler::makeAxis(int length, bool horizontal, Axis &axis)
{
    axis.taps = linearTaps(length, horizontal);
    axis.used.clear();
    // A sample with no weight changes nothing (1080 rows to 360 give every second row none): it is
    // not converted, and its slot is the first sample's.
    for (int d = 0; d < kPanelSide; ++d) {
        axis.used.push_back(axis.taps.first[d]);
        if (axis.taps.secondWeight[d] != 0)
            axis.used.push_back(axis.taps.second[d]);
    }
    std::sort(axis.used.begin(), axis.used.end());
    axis.used.erase(std::unique(axis.used.begin(), axis.used.end()), axis.used.end());
    for (int d = 0; d < kPanelSide; ++d) {
        const auto slot = [&axis](int index) {
            return int(std::lower_bound(axis.used.begin(), axis.used.end(), index) - axis.used.begin());
        };
        axis.firstSlot[d] = slot(axis.taps.first[d]);
        axis.secondSlot[d] = axis.taps.secondWeight[d] != 0 ? slot(axis.taps.second[d]) : axis.firstSlot[d];
    }
}

void PanelSampler::configure(int width, int height, int turn, bool fullRange)
{
    m_tenBit = false;
    m_convertedHeight = height;
    m_width = width;
    m_height = height;
    m_turn = turn;
    m_fullRange = fullRange;
    const bool sideways = turn == 90 || turn == 270;
    const int turnedWidth = sideways ? height : width;
    const int turnedHeight = sideways ? width : height;
    makeAxis(turnedHeight, false, m_rows);
    makeAxis(turnedWidth, true, m_cols);

    // The turned picture's pixel (r, c) is the decoded picture's pixel:
    //   0: (r, c)   180: (H-1-r, W-1-c)   90: (H-1-c, r)   270: (c, W-1-r)
    // Rows of the turned picture run along decoded rows (0, 180) or decoded columns (90, 270).
    const auto source = [](const std::vector<int> &used, bool flipped, int extent) {
        std::vector<int> out;
        for (int i : used)
            out.push_back(flipped ? extent - 1 - i : i);
        return out;
    };
    // A small picture's resize reads most of each row: its whole rows are converted (luma as it
    // lies, chroma doubled), which costs less than taking the samples out one by one.
    if (turn == 0 && 4 * m_cols.used.size() >= 3 * size_t(width)) {
        m_cols.used.resize(size_t(width));
        for (int c = 0; c < width; ++c)
            m_cols.used[size_t(c)] = c;
        m_cols.firstSlot = m_cols.taps.first;
        m_cols.secondSlot = m_cols.taps.second;
    }
    m_sourceOfRow = source(m_rows.used, turn == 180 || turn == 270, turn == 180 ? height : width);
    m_sourceOfCol = source(m_cols.used, turn == 180 || turn == 90, turn == 180 ? width : height);
    // One spare column, always 0: a pair that starts at the last column reads it with weight 0.
    m_compact = cv::Mat::zeros(int(m_rows.used.size()), int(m_cols.used.size()) + 1, CV_8UC1);
    // Gray is always made along decoded rows, where the samples lie close together.
    m_visited = sideways ? m_sourceOfCol : m_sourceOfRow;
    const std::vector<int> &along = sideways ? m_sourceOfRow : m_sourceOfCol;
    if (sideways)
        m_transposed.create(int(m_cols.used.size()), int(m_rows.used.size()), CV_8UC1);
    std::vector<int> chroma;
    for (int c : along)
        chroma.push_back(c >> 1);
    m_luma.plan(along, width);
    m_chroma.plan(chroma, (width + 1) / 2);
    m_gathered.resize(3 * roundUp16(along.size()));
    m_pairedColumns = true;
    for (int d = 0; d < kPanelSide; ++d) {
        m_pairedColumns = m_pairedColumns && (m_cols.secondSlot[d] == m_cols.firstSlot[d] + 1 ||
                                              m_cols.taps.secondWeight[d] == 0);
        m_pairWeights[size_t(2 * d)] = m_cols.taps.firstWeight[d];
        m_pairWeights[size_t(2 * d + 1)] = m_cols.taps.secondWeight[d];
    }
    // A resize to less than half the width reads each compact column once, in order: output d's
    // pair is compact columns 2d and 2d + 1.
    m_pairsInPlace = m_pairedColumns;
    for (int d = 0; d < kPanelSide; ++d)
        m_pairsInPlace = m_pairsInPlace && m_cols.firstSlot[d] == 2 * d;
}

bool PanelSampler::followsTenBit(int convertedWidth, int convertedHeight)
{
    if (convertedWidth < 2 || convertedWidth % 2 != 0 || convertedHeight < 2)
        return false;
    // From 7 chroma rows on, every filter has its four taps; only shorter pictures need a look.
    constexpr int kRowsOfFourTaps = 14;
    if (convertedHeight >= kRowsOfFourTaps)
        return true;
    const int chromaRows = (convertedHeight + 1) / 2;
    const int taps = bicubicChromaFilter(chromaRows, convertedHeight).taps;
    return taps >= kLeastChromaTaps && taps <= chromaRows;
}

void PanelSampler::configureTenBit(int width, int height, int convertedHeight, int turn)
{
    configure(width, height, turn, false);
    m_tenBit = true;
    m_convertedHeight = convertedHeight;
    // The same samples as for 8 bits, two bytes each.
    const std::vector<int> &along = (turn == 90 || turn == 270) ? m_sourceOfRow : m_sourceOfCol;
    const size_t padded = roundUp16(along.size());
    std::vector<int> luma;
    std::vector<int> chroma;
    for (size_t j = 0; j < padded; ++j) {
        const int c = along[std::min(j, along.size() - 1)];
        luma.push_back(2 * c);
        luma.push_back(2 * c + 1);
        chroma.push_back(2 * (c >> 1));
        chroma.push_back(2 * (c >> 1) + 1);
    }
    m_luma16.plan(luma, 2 * width);
    m_chroma16.plan(chroma, 2 * ((width + 1) / 2));
    m_luma16Samples.resize(padded);
    const VerticalFilter filter = bicubicChromaFilter((convertedHeight + 1) / 2, convertedHeight);
    m_chromaTaps = filter.taps;
    m_chromaFirst = filter.first;
    m_chromaWeights = filter.weight;
    m_slots.resize(2 * kChromaSlots * padded);
    for (auto &plane : m_slotRow)
        plane.fill(-1);
}

const std::uint16_t *PanelSampler::tenBitChroma(const std::uint8_t *plane, int stride, int row, int which)
{
    // Rows needed together lie within a few rows of each other: a slot per row modulo the count.
    const int slot = row % kChromaSlots;
    const size_t padded = m_luma16Samples.size();
    std::uint16_t *samples = m_slots.data() + (size_t(which) * kChromaSlots + size_t(slot)) * padded;
    int &held = m_slotRow[size_t(which)][size_t(slot)];
    if (held == row)
        return samples;
    held = row;
    const std::uint8_t *taken =
        m_chroma16.take(plane + std::ptrdiff_t(row) * stride, reinterpret_cast<std::uint8_t *>(samples));
    if (taken != reinterpret_cast<const std::uint8_t *>(samples))
        std::memcpy(samples, taken, padded * sizeof *samples);
    return samples;
}

void PanelSampler::fromYuv420TenBit(const Yuv420Planes16 &p, cv::Mat &panel)
{
    const bool sideways = m_turn == 90 || m_turn == 270;
    cv::Mat &gray = sideways ? m_transposed : m_compact;
    const int count = int(sideways ? m_rows.used.size() : m_cols.used.size());
    for (auto &plane : m_slotRow)
        plane.fill(-1); // a new picture
    std::array<const std::uint16_t *, 8> us{};
    std::array<const std::uint16_t *, 8> vs{};
    const int taps = std::min(m_chromaTaps, int(us.size()));
    const auto *y = reinterpret_cast<const std::uint8_t *>(p.y);
    const auto *u = reinterpret_cast<const std::uint8_t *>(p.u);
    const auto *v = reinterpret_cast<const std::uint8_t *>(p.v);
    for (size_t i = 0; i < m_visited.size(); ++i) {
        const int s = m_visited[i];
        const std::uint8_t *taken = m_luma16.take(y + std::ptrdiff_t(s) * p.yStride,
                                                  reinterpret_cast<std::uint8_t *>(m_luma16Samples.data()));
        const auto *ys = reinterpret_cast<const std::uint16_t *>(taken);
        const int first = m_chromaFirst[size_t(s)];
        const short *weight = m_chromaWeights.data() + size_t(s) * size_t(m_chromaTaps);
        for (int t = 0; t < taps; ++t) {
            us[size_t(t)] = tenBitChroma(u, p.uStride, first + t, 0);
            vs[size_t(t)] = tenBitChroma(v, p.vStride, first + t, 1);
        }
        std::uint8_t *out = gray.ptr<std::uint8_t>(int(i));
        if (s >= m_convertedHeight - kCOutputRows)
            grayTenBitC(ys, us.data(), vs.data(), weight, taps, count, out);
        else
            grayTenBit(ys, us.data(), vs.data(), weight, taps, count, out);
    }
    if (sideways) {
        cv::Mat compact = m_compact(cv::Rect(0, 0, m_compact.cols - 1, m_compact.rows));
        cv::transpose(m_transposed, compact);
    }
    resizeCompact(panel);
}

void PanelSampler::Gather::plan(const std::vector<int> &offsets, int length)
{
    const size_t padded = roundUp16(offsets.size());
    rowLength = length;
    at = offsets;
    at.resize(padded, offsets.empty() ? 0 : offsets.back());
    loads.clear();
    lanes.clear();
    loadsPerBlock.clear();
    loadsEach = 0;
    bool whole = int(offsets.size()) == length;
    bool doubled = int(offsets.size()) == 2 * length || int(offsets.size()) == 2 * length - 1;
    for (size_t j = 0; j < offsets.size(); ++j) {
        whole = whole && offsets[j] == int(j);
        doubled = doubled && offsets[j] == int(j >> 1);
    }
    if (whole) {
        kind = Kind::Whole;
        return;
    }
    if (doubled) {
        kind = Kind::Doubled;
        return;
    }
    // The offsets of 16 outputs lie close together along a row: a few loads cover them. A short
    // row has no 16 bytes to load.
    kind = (length >= 16 && simdGatherAvailable()) ? Kind::Shuffled : Kind::OneByOne;
    if (kind != Kind::Shuffled)
        return;
    for (size_t block = 0; block < padded; block += 16) {
        std::array<bool, 16> done{};
        int count = 0;
        for (;;) {
            int lowest = -1;
            for (size_t k = 0; k < 16; ++k) {
                if (!done[k] && (lowest < 0 || at[block + k] < lowest))
                    lowest = at[block + k];
            }
            if (lowest < 0)
                break;
            // Never past the row's end: a load near it starts earlier instead.
            const int load = std::min(lowest, length - 16);
            std::array<std::uint8_t, 16> lane;
            lane.fill(0x80);
            for (size_t k = 0; k < 16; ++k) {
                const int offset = at[block + k];
                if (!done[k] && offset >= load && offset < load + 16) {
                    lane[k] = std::uint8_t(offset - load);
                    done[k] = true;
                }
            }
            loads.push_back(load);
            lanes.push_back(lane);
            ++count;
        }
        loadsPerBlock.push_back(count);
    }
    // Blocks that need fewer loads than the most any needs get empty ones (no lane taken), so that
    // every block has the same count, up to six.
    if (loadsPerBlock.empty())
        return;
    const int most = *std::max_element(loadsPerBlock.begin(), loadsPerBlock.end());
    loadsEach = most <= kMostLoadsEach ? most : 0;
    if (loadsEach == 0)
        return;
    std::vector<int> evenLoads;
    std::vector<std::array<std::uint8_t, 16>> evenLanes;
    std::array<std::uint8_t, 16> none;
    none.fill(0x80);
    size_t first = 0;
    for (const int count : loadsPerBlock) {
        for (int k = 0; k < loadsEach; ++k) {
            evenLoads.push_back(k < count ? loads[first + size_t(k)] : loads[first]);
            evenLanes.push_back(k < count ? lanes[first + size_t(k)] : none);
        }
        first += size_t(count);
    }
    loads = std::move(evenLoads);
    lanes = std::move(evenLanes);
}

const std::uint8_t *PanelSampler::Gather::take(const std::uint8_t *row, std::uint8_t *out) const
{
    switch (kind) {
    case Kind::Whole:
        return row;
    case Kind::Doubled: {
        int c = 0;
#if defined(__SSE2__)
        for (; c + 16 <= rowLength; c += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + c));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * c), _mm_unpacklo_epi8(bytes, bytes));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * c + 16), _mm_unpackhi_epi8(bytes, bytes));
        }
#endif
        for (; c < rowLength; ++c)
            out[2 * c] = out[2 * c + 1] = row[c];
        return out;
    }
    case Kind::Shuffled:
#if defined(__SSE2__)
        shuffleGatherAny(loadsEach, row, loads.data(), lanes.data(), loadsPerBlock.data(),
                         int(loadsPerBlock.size()), out);
        return out;
#endif
    case Kind::OneByOne:
        break;
    }
    const int *__restrict offsets = at.data();
    const size_t count = at.size();
    for (size_t j = 0; j < count; ++j)
        out[j] = row[offsets[j]];
    return out;
}

void PanelSampler::fromYuv420(const Yuv420Planes &p, cv::Mat &panel)
{
    // Only the used pixels are converted: their samples are gathered first (a large picture's
    // rows are mostly unused columns), then converted together, along each visited decoded row.
    const bool sideways = m_turn == 90 || m_turn == 270;
    cv::Mat &gray = sideways ? m_transposed : m_compact;
    const int count = int(sideways ? m_rows.used.size() : m_cols.used.size()); // samples per visited row
    const size_t padded = m_luma.at.size();
    std::uint8_t *yBuffer = m_gathered.data();
    std::uint8_t *uBuffer = yBuffer + padded;
    std::uint8_t *vBuffer = uBuffer + padded;
    const std::uint8_t *us = nullptr;
    const std::uint8_t *vs = nullptr;
    int chromaRow = -1;
    for (size_t i = 0; i < m_visited.size(); ++i) {
        const int s = m_visited[i];
        const std::uint8_t *ys = m_luma.take(p.y + std::ptrdiff_t(s) * p.yStride, yBuffer);
        // Two decoded rows share each chroma row: the second of a pair reuses what the first took.
        if (s >> 1 != chromaRow) {
            chromaRow = s >> 1;
            us = m_chroma.take(p.u + std::ptrdiff_t(chromaRow) * p.uStride, uBuffer);
            vs = m_chroma.take(p.v + std::ptrdiff_t(chromaRow) * p.vStride, vBuffer);
        }
        grayPixels(ys, us, vs, count, m_fullRange, gray.ptr<std::uint8_t>(int(i)));
    }
    if (sideways) {
        cv::Mat compact = m_compact(cv::Rect(0, 0, m_compact.cols - 1, m_compact.rows));
        cv::transpose(m_transposed, compact);
    }
    resizeCompact(panel);
}

void PanelSampler::resizeCompact(cv::Mat &panel)
{
    // The horizontal pass of a compact row, kept for the two rows the current output row mixes.
    std::array<int, 2> cached{-1, -1};
    const auto horizontal = [this, &cached](int slot, int keep) -> const int * {
        for (int k = 0; k < 2; ++k) {
            if (cached[size_t(k)] == slot)
                return m_horizontal[size_t(k)].data();
        }
        const int k = cached[0] == keep ? 1 : 0;
        cached[size_t(k)] = slot;
        int *__restrict out = m_horizontal[size_t(k)].data();
        const std::uint8_t *__restrict in = m_compact.ptr<std::uint8_t>(slot);
#if defined(__SSE2__)
        if (m_pairedColumns) {
            // Each output's two samples lie side by side: one 16-bit load takes both, and one
            // multiply-add per four outputs mixes them with their interleaved weights.
            const std::uint8_t *pairs = in;
            if (!m_pairsInPlace) {
                const int *__restrict first = m_cols.firstSlot.data();
                std::uint8_t *__restrict taken = reinterpret_cast<std::uint8_t *>(m_pairs.data());
                for (int d = 0; d < kPanelSide; ++d)
                    std::memcpy(taken + 2 * d, in + first[d], sizeof m_pairs[0]);
                pairs = taken;
            }
            const __m128i zero = _mm_setzero_si128();
            for (int d = 0; d < kPanelSide; d += 8) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pairs + 2 * d));
                const __m128i *weights = reinterpret_cast<const __m128i *>(m_pairWeights.data() + 2 * d);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + d),
                                 _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), _mm_loadu_si128(weights)));
                _mm_storeu_si128(
                    reinterpret_cast<__m128i *>(out + d + 4),
                    _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), _mm_loadu_si128(weights + 1)));
            }
            return out;
        }
#endif
        const int *__restrict first = m_cols.firstSlot.data();
        const int *__restrict second = m_cols.secondSlot.data();
        const short *__restrict firstWeight = m_cols.taps.firstWeight.data();
        const short *__restrict secondWeight = m_cols.taps.secondWeight.data();
        for (int d = 0; d < kPanelSide; ++d)
            out[d] = in[first[d]] * firstWeight[d] + in[second[d]] * secondWeight[d];
        return out;
    };
    for (int d = 0; d < kPanelSide; ++d) {
        const int *upper = horizontal(m_rows.firstSlot[d], m_rows.secondSlot[d]);
        const int *lower = horizontal(m_rows.secondSlot[d], m_rows.firstSlot[d]);
        verticalRow(upper, lower, m_rows.taps.firstWeight[d], m_rows.taps.secondWeight[d],
                    panel.ptr<std::uint8_t>(d));
    }
}

} // namespace Media
