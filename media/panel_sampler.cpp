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

// Gray of `count` gathered pixels, each with its own chroma samples.
void grayPixels(const std::uint8_t *y, const std::uint8_t *u, const std::uint8_t *v, int count,
                bool fullRange, std::uint8_t *out)
{
    const Coefficients &k = fullRange ? kFullRange : kLimitedRange;
    int x = 0;
#if defined(__SSE2__)
    // The converter's own steps, 8 pixels at a time: samples shifted left by 3, offsets taken
    // off, high halves of the products, saturating sums; then the gray weights in 32 bits.
    const __m128i zero = _mm_setzero_si128();
    const __m128i lumaOffset = _mm_set1_epi16(short(k.lumaOffset));
    const __m128i chromaOffset = _mm_set1_epi16(kChromaOffset);
    const __m128i lumaCoeff = _mm_set1_epi16(short(k.luma));
    const __m128i redV = _mm_set1_epi16(short(k.redFromV));
    const __m128i blueU = _mm_set1_epi16(short(k.blueFromU));
    const __m128i greenU = _mm_set1_epi16(short(k.greenFromU));
    const __m128i greenV = _mm_set1_epi16(short(k.greenFromV));
    const __m128i weightsBG = _mm_set_epi16(kGrayG, kGrayB, kGrayG, kGrayB, kGrayG, kGrayB, kGrayG, kGrayB);
    const __m128i weightsR1 = _mm_set_epi16(1 << (kGrayBits - 1), kGrayR, 1 << (kGrayBits - 1), kGrayR,
                                            1 << (kGrayBits - 1), kGrayR, 1 << (kGrayBits - 1), kGrayR);
    const __m128i one = _mm_set1_epi16(1);
    const auto gray8 = [&](__m128i ys, __m128i us, __m128i vs) {
        // 8 pixels in 16-bit lanes: B, G and R clamped to 0..255 as packuswb does, then the
        // weighted sum.
        const __m128i uc = _mm_subs_epi16(_mm_slli_epi16(us, kSampleShift), chromaOffset);
        const __m128i vc = _mm_subs_epi16(_mm_slli_epi16(vs, kSampleShift), chromaOffset);
        const __m128i l =
            _mm_mulhi_epi16(_mm_sub_epi16(_mm_slli_epi16(ys, kSampleShift), lumaOffset), lumaCoeff);
        const __m128i g0 = _mm_adds_epi16(_mm_mulhi_epi16(uc, greenU), _mm_mulhi_epi16(vc, greenV));
        const __m128i b =
            _mm_unpacklo_epi8(_mm_packus_epi16(_mm_adds_epi16(l, _mm_mulhi_epi16(uc, blueU)), zero), zero);
        const __m128i g = _mm_unpacklo_epi8(_mm_packus_epi16(_mm_adds_epi16(l, g0), zero), zero);
        const __m128i r =
            _mm_unpacklo_epi8(_mm_packus_epi16(_mm_adds_epi16(l, _mm_mulhi_epi16(vc, redV)), zero), zero);
        const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(b, g), weightsBG),
                                         _mm_madd_epi16(_mm_unpacklo_epi16(r, one), weightsR1));
        const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(b, g), weightsBG),
                                         _mm_madd_epi16(_mm_unpackhi_epi16(r, one), weightsR1));
        return _mm_packs_epi32(_mm_srai_epi32(lo, kGrayBits), _mm_srai_epi32(hi, kGrayBits));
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
    for (int d = 0; d < kPanelSide; ++d) {
        axis.used.push_back(axis.taps.first[d]);
        axis.used.push_back(axis.taps.second[d]);
    }
    std::sort(axis.used.begin(), axis.used.end());
    axis.used.erase(std::unique(axis.used.begin(), axis.used.end()), axis.used.end());
    for (int d = 0; d < kPanelSide; ++d) {
        const auto slot = [&axis](int index) {
            return int(std::lower_bound(axis.used.begin(), axis.used.end(), index) - axis.used.begin());
        };
        axis.firstSlot[d] = slot(axis.taps.first[d]);
        axis.secondSlot[d] = slot(axis.taps.second[d]);
    }
}

void PanelSampler::configure(int width, int height, int turn, bool fullRange)
{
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
            const int *__restrict first = m_cols.firstSlot.data();
            std::uint16_t *__restrict pairs = m_pairs.data();
            for (int d = 0; d < kPanelSide; ++d)
                std::memcpy(pairs + d, in + first[d], sizeof *pairs);
            const __m128i zero = _mm_setzero_si128();
            for (int d = 0; d < kPanelSide; d += 8) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pairs + d));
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
