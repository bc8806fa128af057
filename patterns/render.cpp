#include "render.h"

#include "animation.h"

#include <algorithm>
#include <array>
#include <cmath>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VEXORA_CRC_FOLD 1
#endif

namespace Patterns {

namespace {

constexpr int kLast = kSide - 1;
constexpr int kCentre = kSide / 2; // the centre lies on the corner of pixels 179 and 180
constexpr int kLegacyChecker = 10;

// round(i * 255 / (n - 1)) for 0 <= i < n, n >= 2, in integers.
int spread(int i, int n)
{
    return (2 * i * kMaxLevel + (n - 1)) / (2 * (n - 1));
}

// Four times the squared distance of pixel (x, y)'s centre from the panel's centre: exact in integers.
int distance4(int x, int y)
{
    const int dx = 2 * x + 1 - kSide;
    const int dy = 2 * y + 1 - kSide;
    return dx * dx + dy * dy;
}

// Whether the pixel's centre lies within r of the panel's centre.
bool within(int x, int y, int r)
{
    return distance4(x, y) <= 4 * r * r;
}

template <typename F> cv::Mat fill(F gray)
{
    cv::Mat image(kSide, kSide, CV_8UC1);
    for (int y = 0; y < kSide; ++y) {
        uchar *row = image.ptr<uchar>(y);
        for (int x = 0; x < kSide; ++x)
            row[x] = uchar(gray(x, y));
    }
    return image;
}

int onOff(bool on)
{
    return on ? kMaxLevel : 0;
}

cv::Mat checker(int square, bool whiteFirst)
{
    // The button's checker: black where the square's row and column are both even or both odd.
    return fill([=](int x, int y) { return onOff(((x / square + y / square) % 2 == 1) != whiteFirst); });
}

// 1-px rings, ring k covering the pixels whose centres lie in (k * pitch - 1, k * pitch].
bool onCircle(int x, int y, int pitch)
{
    const int d4 = distance4(x, y);
    const int k = std::max(1, int(std::ceil(std::sqrt(double(d4)) / 2.0 / pitch)));
    for (int r = std::max(pitch, (k - 1) * pitch); r <= (k + 1) * pitch && r <= kCentre; r += pitch)
        if (d4 <= 4 * r * r && d4 > 4 * (r - 1) * (r - 1))
            return true;
    return false;
}

bool firstOfFlicker(Inversion inversion, int x, int y)
{
    switch (inversion) {
    case Inversion::Dot:
        return (x + y) % 2 == 0;
    case Inversion::Row:
        return y % 2 == 0;
    case Inversion::Column:
        return x % 2 == 0;
    case Inversion::TwoDot:
        return (x / 2 + y) % 2 == 0;
    }
    return true;
}

// A centred square's top left: the panel's centre lies between pixels, so an odd side leans left.
int centredFrom(int side)
{
    return (kSide - side) / 2;
}

// Lines through column 180 and 179 and every `pitch` px outward from them: the picture is the
// same turned half a turn.
bool onHatch(int i, int pitch)
{
    return (i >= kCentre ? i - kCentre : kCentre - 1 - i) % pitch == 0;
}

cv::Mat zonePlate(int chirp)
{
    // Phase pi K r^2 / 360: the local frequency K r / 360 cycles per px reaches 0.5 (the panel's
    // limit) at radius 180 / K.
    constexpr double kPi = 3.14159265358979323846;
    const double perR2 = kPi * chirp / kSide;
    return fill([=](int x, int y) {
        const double r2 = distance4(x, y) / 4.0;
        return int(std::lround(127.5 + 127.5 * std::cos(perR2 * r2)));
    });
}

cv::Mat crosstalk(const Pattern &p)
{
    cv::Mat image(kSide, kSide, CV_8UC1, cv::Scalar(p.background));
    const int from = centredFrom(p.size);
    const int band = p.size / 2;
    const cv::Rect square(from, from, p.size, p.size);
    const cv::Rect outer(from - band, from - band, p.size + 2 * band, p.size + 2 * band);
    image(outer & cv::Rect(0, 0, kSide, kSide)).setTo(cv::Scalar(p.surround));
    image(square).setTo(cv::Scalar(p.level));
    return image;
}

// The CRC-32 table (the reflected polynomial 0xEDB88320, as zlib's), and seven more that carry a
// byte 1 to 7 bytes further: eight bytes then take eight look-ups instead of eight rounds.
constexpr std::array<std::array<quint32, 256>, 8> crcTables()
{
    std::array<std::array<quint32, 256>, 8> tables{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables[0][i] = c;
    }
    for (size_t t = 1; t < 8; ++t) {
        for (size_t i = 0; i < 256; ++i)
            tables[t][i] = tables[0][tables[t - 1][i] & 0xFF] ^ (tables[t - 1][i] >> 8);
    }
    return tables;
}

} // namespace

cv::Mat render(const Pattern &p)
{
    if (isTemporal(p))
        return Animation(p).render(0);
    switch (p.kind) {
    case Kind::White:
        return cv::Mat(kSide, kSide, CV_8UC1, cv::Scalar(kMaxLevel));
    case Kind::Checker10:
        return checker(kLegacyChecker, false);
    case Kind::Gray:
        return cv::Mat(kSide, kSide, CV_8UC1, cv::Scalar(p.level));
    case Kind::Ramp:
        return fill([&](int x, int y) {
            const int i = p.vertical ? y : x;
            return spread(p.inverse ? kLast - i : i, kSide);
        });
    case Kind::Steps:
        return fill([&](int x, int y) {
            const int step = (p.vertical ? y : x) * p.size / kSide;
            return spread(p.inverse ? p.size - 1 - step : step, p.size);
        });
    case Kind::Checker:
        return checker(p.size, p.inverse);
    case Kind::Lines:
        return fill(
            [&](int x, int y) { return onOff((((p.vertical ? x : y) / p.size) % 2 == 0) != p.inverse); });
    case Kind::Window: {
        const int side = int(std::lround(kSide * std::sqrt(p.size / 100.0)));
        const int from = (kSide - side) / 2;
        cv::Mat image(kSide, kSide, CV_8UC1, cv::Scalar(p.background));
        image(cv::Rect(from, from, side, side)).setTo(cv::Scalar(p.level));
        return image;
    }
    case Kind::Border:
        if (p.round)
            return fill(
                [](int x, int y) { return onOff(within(x, y, kCentre) && !within(x, y, kCentre - 1)); });
        return fill([](int x, int y) { return onOff(x == 0 || y == 0 || x == kLast || y == kLast); });
    case Kind::Crosshair:
        return fill([](int x, int y) {
            return onOff(x == kCentre - 1 || x == kCentre || y == kCentre - 1 || y == kCentre);
        });
    case Kind::Circles:
        return fill([&](int x, int y) { return onOff(onCircle(x, y, p.size)); });
    case Kind::Grid:
        return fill([&](int x, int y) { return onOff(x % p.size == 0 || y % p.size == 0); });
    case Kind::Circle:
        return fill([&](int x, int y) { return within(x, y, kCentre) ? p.level : 0; });
    case Kind::Flicker:
        return fill([&](int x, int y) { return firstOfFlicker(p.inversion, x, y) ? p.level : p.background; });
    case Kind::Patch: {
        cv::Mat image(kSide, kSide, CV_8UC1, cv::Scalar(p.background));
        const int x = p.x == kCentred ? centredFrom(p.size) : p.x;
        const int y = p.y == kCentred ? centredFrom(p.size) : p.y;
        image(cv::Rect(x, y, p.size, p.size) & cv::Rect(0, 0, kSide, kSide)).setTo(cv::Scalar(p.level));
        return image;
    }
    case Kind::Crosstalk:
        return crosstalk(p);
    case Kind::ZonePlate:
        return zonePlate(p.size);
    case Kind::Crosshatch:
        return fill([&](int x, int y) { return onOff(onHatch(x, p.size) || onHatch(y, p.size)); });
    case Kind::Alternate:
    case Kind::MovingBar:
        break; // temporal, above
    }
    return cv::Mat(kSide, kSide, CV_8UC1, cv::Scalar(0));
}

namespace {

// The byte-wise tables, eight bytes a round; state and result are the inverted CRC.
quint32 crc32Tables(const uchar *data, qsizetype size, quint32 c)
{
    static constexpr std::array<std::array<quint32, 256>, 8> t = crcTables();
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        const quint32 low = c ^ (quint32(data[i]) | quint32(data[i + 1]) << 8 | quint32(data[i + 2]) << 16 |
                                 quint32(data[i + 3]) << 24);
        c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
            t[3][data[i + 4]] ^ t[2][data[i + 5]] ^ t[1][data[i + 6]] ^ t[0][data[i + 7]];
    }
    for (; i < size; ++i)
        c = t[0][(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c;
}

#if defined(VEXORA_CRC_FOLD)
// The frame checksum runs on every frame of a playback: carry-less multiplication folds 64 bytes a
// round into four 128-bit remainders, then one, then reduces it to the 32-bit CRC (Barrett). The
// constants are x^n mod P for the reflected polynomial. `size` is a multiple of 16, at least 64;
// state and result are the inverted CRC, as for the tables.
#define VEXORA_FOLD_TARGET __attribute__((target("pclmul,sse2")))

VEXORA_FOLD_TARGET inline __m128i load(const uchar *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// x times both halves of k, added to the next 16 bytes.
VEXORA_FOLD_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)),
                         next);
}

VEXORA_FOLD_TARGET quint32 crc32Folded(const uchar *data, qsizetype size, quint32 c)
{
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

    __m128i x1 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(int(c)));
    __m128i x2 = load(data + 16);
    __m128i x3 = load(data + 32);
    __m128i x4 = load(data + 48);
    qsizetype i = 64;
    for (; i + 64 <= size; i += 64) {
        x1 = fold(x1, k1k2, load(data + i));
        x2 = fold(x2, k1k2, load(data + i + 16));
        x3 = fold(x3, k1k2, load(data + i + 32));
        x4 = fold(x4, k1k2, load(data + i + 48));
    }
    x1 = fold(x1, k3k4, x2);
    x1 = fold(x1, k3k4, x3);
    x1 = fold(x1, k3k4, x4);
    for (; i + 16 <= size; i += 16)
        x1 = fold(x1, k3k4, load(data + i));

    // 128 bits to 64, then to 32 + 32.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00));
    // Barrett reduction.
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return quint32(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

bool canFold()
{
    static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return yes;
}
#endif

} // namespace

quint32 crc32(const uchar *data, qsizetype size, quint32 crc)
{
    quint32 c = crc ^ 0xFFFFFFFFu;
#if defined(VEXORA_CRC_FOLD)
    constexpr qsizetype kFoldMinimum = 64;
    if (size >= kFoldMinimum && canFold()) {
        const qsizetype folded = size & ~qsizetype(15);
        c = crc32Folded(data, folded, c);
        data += folded;
        size -= folded;
    }
#endif
    return crc32Tables(data, size, c) ^ 0xFFFFFFFFu;
}

quint32 frameChecksum(const cv::Mat &gray)
{
    if (gray.rows != kSide || gray.cols != kSide || gray.type() != CV_8UC1)
        return 0;
    if (gray.isContinuous())
        return crc32(gray.data, kPixels);
    const cv::Mat copy = gray.clone();
    return crc32(copy.data, kPixels);
}

QString checksumText(quint32 checksum)
{
    return QStringLiteral("%1").arg(checksum, 8, 16, QLatin1Char('0'));
}

} // namespace Patterns
