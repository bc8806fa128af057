#pragma once
// The panel's 360 x 360 gray image straight from a decoded 4:2:0 picture, computed only on the
// pixels that OpenCV's bilinear resize reads (720 rows and 720 columns of a large picture), with the
// same arithmetic as the reference path: swscale's YUV to BGR conversion (its unscaled converter for
// 8 bits, its scaler for 10 bits), OpenCV's BGR to gray, OpenCV's fixed-point bilinear resize, and
// the turn of the picture by its display matrix.

#include "device_packet.h"

#include <opencv2/core/mat.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace Media {

// The side of the frame the packet carries: the sampler writes that image in place.
constexpr int kPanelSide = DevicePacket::kFrameSide;

// One decoded 8-bit picture in three planes, chroma at half width and half height.
struct Yuv420Planes
{
    const std::uint8_t *y = nullptr;
    const std::uint8_t *u = nullptr;
    const std::uint8_t *v = nullptr;
    int yStride = 0;
    int uStride = 0;
    int vStride = 0;
};

// One decoded 10-bit picture: 16-bit samples in native byte order, strides in bytes.
struct Yuv420Planes16
{
    const std::uint16_t *y = nullptr;
    const std::uint16_t *u = nullptr;
    const std::uint16_t *v = nullptr;
    int yStride = 0;
    int uStride = 0;
    int vStride = 0;
};

// Where one output pixel of one axis takes its two source samples, and with which weights, exactly
// as OpenCV's INTER_LINEAR resize of 8-bit pictures computes them.
struct LinearTaps
{
    std::array<int, kPanelSide> first{};
    std::array<int, kPanelSide> second{};
    std::array<short, kPanelSide> firstWeight{};
    std::array<short, kPanelSide> secondWeight{};
};
LinearTaps linearTaps(int sourceLength, bool horizontal);

class PanelSampler
{
  public:
    // The decoded picture's size (before turning), its clockwise turn (0, 90, 180 or 270) and its
    // range: limited (16 to 235, what swscale takes when nothing else is said) or full (0 to 255,
    // a "J" format).
    void configure(int width, int height, int turn, bool fullRange = false);
    bool configuredFor(int width, int height, int turn, bool fullRange = false) const
    {
        return !m_tenBit && width == m_width && height == m_height && turn == m_turn &&
               fullRange == m_fullRange;
    }

    // BT.601 4:2:0, as swscale converts it to BGR. `panel` must be 360 x 360 CV_8UC1; it is
    // written in place.
    void fromYuv420(const Yuv420Planes &picture, cv::Mat &panel);

    // 10-bit 4:2:0, limited range, as swscale converts it to BGR through its scaler: chroma is
    // interpolated between rows by the bicubic filter that swscale makes for `convertedHeight`
    // rows (the height it is asked to convert, which may be the decoder's coded height: those
    // rows must be in the buffer), the last two of them by its C output code.
    void configureTenBit(int width, int height, int convertedHeight, int turn);
    bool configuredForTenBit(int width, int height, int convertedHeight, int turn) const
    {
        return m_tenBit && width == m_width && height == m_height && convertedHeight == m_convertedHeight &&
               turn == m_turn;
    }
    // Whether that conversion follows swscale for a picture converted at this size: an odd width
    // (full chroma interpolation) and very short pictures (other filters) take other code there.
    static bool followsTenBit(int convertedWidth, int convertedHeight);
    void fromYuv420TenBit(const Yuv420Planes16 &picture, cv::Mat &panel);

  private:
    // Samples of one decoded row taken at fixed offsets, the same for every row: the row itself
    // where every sample is taken once, each sample twice (chroma for a whole row), or 16 at a
    // time from as few 16-byte loads (and byte shuffles) as cover them (SSSE3), else one by one.
    struct Gather
    {
        enum class Kind
        {
            Whole,
            Doubled,
            Shuffled,
            OneByOne
        };
        Kind kind = Kind::OneByOne;
        int rowLength = 0;
        std::vector<int> at;                             // offsets, padded to a multiple of 16
        std::vector<int> loads;                          // per load: its offset
        std::vector<std::array<std::uint8_t, 16>> lanes; // per load: the byte taken per output, or 0x80
        std::vector<int> loadsPerBlock;                  // per 16 outputs
        static constexpr int kMostLoadsEach = 6;
        int loadsEach = 0; // the same count for every block (padded), or 0: loadsPerBlock
        void plan(const std::vector<int> &offsets, int length);
        // The samples of `row`: `row` itself, or `out` filled.
        const std::uint8_t *take(const std::uint8_t *row, std::uint8_t *out) const;
    };

    // Source rows and columns the resize reads, as indices into the turned picture.
    struct Axis
    {
        LinearTaps taps;
        std::vector<int> used;                   // turned-picture indices, ascending
        std::array<int, kPanelSide> firstSlot{}; // index into `used`
        std::array<int, kPanelSide> secondSlot{};
    };
    static void makeAxis(int length, bool horizontal, Axis &axis);
    void resizeCompact(cv::Mat &panel);
    // The gathered chroma of one chroma row of a 10-bit picture, kept while nearby rows need it.
    const std::uint16_t *tenBitChroma(const std::uint8_t *plane, int stride, int row, int which);

    int m_width = 0;
    int m_height = 0;
    int m_turn = -1;
    bool m_fullRange = false;
    bool m_tenBit = false;
    int m_convertedHeight = 0;
    Axis m_rows;
    Axis m_cols;
    // Source row and column of each compact pixel, split by which compact index they follow.
    std::vector<int> m_sourceOfRow; // turns 0/180: source row per compact row; 90/270: source column
    std::vector<int> m_sourceOfCol; // turns 0/180: source column per compact column; 90/270: source row
    cv::Mat m_compact;              // gray of the used rows x used columns
    // Offsets of each compact column's samples from its row's start in the three planes, and
    // the gathered Y, U and V samples of one compact row.
    // The decoded rows visited, in the order of the compact image's rows (0, 180) or columns
    // (90, 270, whose gray is made along decoded rows into m_transposed and then turned).
    std::vector<int> m_visited;
    cv::Mat m_transposed;
    Gather m_luma;
    Gather m_chroma;
    std::vector<std::uint8_t> m_gathered;
    std::array<std::array<int, kPanelSide>, 2> m_horizontal{}; // horizontal passes of two rows
    // Whether every output column's second sample follows its first (or has no weight), as in
    // any resize of a whole row; then the horizontal pass takes both with one load.
    bool m_pairedColumns = false;
    bool m_pairsInPlace = false;                       // and they are the compact row itself
    std::array<short, 2 * kPanelSide> m_pairWeights{}; // first and second weight, interleaved
    std::array<std::uint16_t, kPanelSide> m_pairs{};   // both samples of each output column

    // 10 bits: gathers of 16-bit samples (planned on byte offsets), the vertical chroma filter
    // (per converted row: its first chroma row and m_chromaTaps weights), and the gathered
    // chroma rows of U and V in a few slots, each slot its chroma row or -1.
    Gather m_luma16;
    Gather m_chroma16;
    int m_chromaTaps = 0;
    std::vector<int> m_chromaFirst;
    std::vector<short> m_chromaWeights;
    static constexpr int kChromaSlots = 8;
    std::array<std::array<int, kChromaSlots>, 2> m_slotRow{};
    std::vector<std::uint16_t> m_slots; // [plane][slot][padded samples]
    std::vector<std::uint16_t> m_luma16Samples;
};

} // namespace Media
