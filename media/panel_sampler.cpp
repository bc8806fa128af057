#include "panel_sampler.h"

#include <algorithm>
#include <cmath>

namespace Media {

namespace {

// OpenCV's fixed-point resize weights: 11 fractional bits.
constexpr int kWeightBits = 11;
constexpr int kWeightOne = 1 << kWeightBits;

// swscale's x86 (SSSE3) unscaled converter works on samples shifted left by 3 and multiplies with
// 16-bit coefficients keeping the high half; these are its BT.601 limited-range coefficients.
constexpr int kSampleShift = 3;
constexpr int kLumaOffset = 16 << kSampleShift;
constexpr int kChromaOffset = 128 << kSampleShift;
constexpr int kLumaCoeff = 9539;
constexpr int kRedFromV = 13075;
constexpr int kBlueFromU = 16525;
constexpr int kGreenFromU = -3209;
constexpr int kGreenFromV = -6660;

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
    ColourTables()
    {
        for (int i = 0; i < 256; ++i) {
            const int c = (i << kSampleShift) - kChromaOffset;
            luma[i] = short(highHalf((i << kSampleShift) - kLumaOffset, kLumaCoeff));
            redV[i] = short(highHalf(c, kRedFromV));
            blueU[i] = short(highHalf(c, kBlueFromU));
            greenU[i] = short(highHalf(c, kGreenFromU));
            greenV[i] = short(highHalf(c, kGreenFromV));
        }
    }
};

const ColourTables &colourTables()
{
    static const ColourTables tables;
    return tables;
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

// OpenCV's vertical pass for 8-bit output (its SIMD form, used for every column of a 360-wide row).
inline std::uint8_t verticalMix(int upper, int lower, short upperWeight, short lowerWeight)
{
    const int v = (((upperWeight * (upper >> 4)) >> 16) + ((lowerWeight * (lower >> 4)) >> 16) + 2) >> 2;
    return std::uint8_t(clamp8(v));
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

void PanelSampler::configure(int width, int height, int turn)
{
    m_width = width;
    m_height = height;
    m_turn = turn;
    const bool sideways = turn == 90 || turn == 270;
    const int turnedWidth = sideways ? height : width;
    const int turnedHeight = sideways ? width : height;
    makeAxis(turnedHeight, false, m_rows);
    makeAxis(turnedWidth, true, m_cols);

    // The turned picture's pixel (r, c) is the decoded picture's pixel:
    //   0: (r, c)   180: (H-1-r, W-1-c)   90: (H-1-c, r)   270: (c, W-1-r)
    m_sourceOfRow.clear();
    m_sourceOfCol.clear();
    for (int r : m_rows.used) {
        switch (turn) {
        case 180:
            m_sourceOfRow.push_back(height - 1 - r);
            break;
        case 270:
            m_sourceOfRow.push_back(width - 1 - r); // a source column
            break;
        default: // 0 and 90 (a source column for 90)
            m_sourceOfRow.push_back(r);
            break;
        }
    }
    for (int c : m_cols.used) {
        switch (turn) {
        case 180:
            m_sourceOfCol.push_back(width - 1 - c);
            break;
        case 90:
            m_sourceOfCol.push_back(height - 1 - c); // a source row
            break;
        default: // 0 and 270 (a source row for 270)
            m_sourceOfCol.push_back(c);
            break;
        }
    }
    m_compact.create(int(m_rows.used.size()), int(m_cols.used.size()), CV_8UC1);
}

void PanelSampler::fromYuv420(const Yuv420Planes &p, cv::Mat &panel)
{
    const ColourTables &t = colourTables();
    const int rows = m_compact.rows;
    const int cols = m_compact.cols;
    if (m_turn == 90 || m_turn == 270) {
        // Each compact row is one source column, each compact column one source row.
        for (int i = 0; i < rows; ++i) {
            std::uint8_t *out = m_compact.ptr<std::uint8_t>(i);
            const int x = m_sourceOfRow[size_t(i)];
            const int cx = x >> 1;
            for (int j = 0; j < cols; ++j) {
                const int y = m_sourceOfCol[size_t(j)];
                const int cy = y >> 1;
                out[j] =
                    grayOf(t, p.y[y * p.yStride + x], p.u[cy * p.uStride + cx], p.v[cy * p.vStride + cx]);
            }
        }
    } else {
        for (int i = 0; i < rows; ++i) {
            std::uint8_t *out = m_compact.ptr<std::uint8_t>(i);
            const int y = m_sourceOfRow[size_t(i)];
            const std::uint8_t *yRow = p.y + y * p.yStride;
            const std::uint8_t *uRow = p.u + (y >> 1) * p.uStride;
            const std::uint8_t *vRow = p.v + (y >> 1) * p.vStride;
            for (int j = 0; j < cols; ++j) {
                const int x = m_sourceOfCol[size_t(j)];
                out[j] = grayOf(t, yRow[x], uRow[x >> 1], vRow[x >> 1]);
            }
        }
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
        int *out = m_horizontal[size_t(k)].data();
        const std::uint8_t *in = m_compact.ptr<std::uint8_t>(slot);
        const LinearTaps &x = m_cols.taps;
        for (int d = 0; d < kPanelSide; ++d)
            out[d] =
                in[m_cols.firstSlot[d]] * x.firstWeight[d] + in[m_cols.secondSlot[d]] * x.secondWeight[d];
        return out;
    };
    for (int d = 0; d < kPanelSide; ++d) {
        const int *upper = horizontal(m_rows.firstSlot[d], m_rows.secondSlot[d]);
        const int *lower = horizontal(m_rows.secondSlot[d], m_rows.firstSlot[d]);
        std::uint8_t *out = panel.ptr<std::uint8_t>(d);
        const short wu = m_rows.taps.firstWeight[d];
        const short wl = m_rows.taps.secondWeight[d];
        for (int x = 0; x < kPanelSide; ++x)
            out[x] = verticalMix(upper[x], lower[x], wu, wl);
    }
}

} // namespace Media
