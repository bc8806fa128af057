#include "render.h"

#include "animation.h"

#include <algorithm>
#include <array>
#include <cmath>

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

quint32 crc32(const uchar *data, qsizetype size, quint32 crc)
{
    // Every frame of a playback is summed: eight bytes a round (a frame in a fifth of the time).
    static constexpr std::array<std::array<quint32, 256>, 8> t = crcTables();
    quint32 c = crc ^ 0xFFFFFFFFu;
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        const quint32 low = c ^ (quint32(data[i]) | quint32(data[i + 1]) << 8 | quint32(data[i + 2]) << 16 |
                                 quint32(data[i + 3]) << 24);
        c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
            t[3][data[i + 4]] ^ t[2][data[i + 5]] ^ t[1][data[i + 6]] ^ t[0][data[i + 7]];
    }
    for (; i < size; ++i)
        c = t[0][(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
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
