#include "picture_probe.h"

#include <QCoreApplication>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace StillPicture {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("StillPicture", text);
}

// Bounds-checked reads of the file's bytes.
class Bytes
{
  public:
    explicit Bytes(const QByteArray &data)
        : m_d(reinterpret_cast<const unsigned char *>(data.constData())), m_n(data.size())
    {
    }
    qint64 size() const { return m_n; }
    bool has(qint64 pos, qint64 count) const { return pos >= 0 && count >= 0 && pos <= m_n - count; }
    unsigned char at(qint64 pos) const { return m_d[pos]; }
    quint32 be16(qint64 p) const { return quint32(m_d[p]) << 8 | m_d[p + 1]; }
    quint32 be32(qint64 p) const { return be16(p) << 16 | be16(p + 2); }
    quint32 le16(qint64 p) const { return quint32(m_d[p + 1]) << 8 | m_d[p]; }
    quint32 le24(qint64 p) const { return quint32(m_d[p + 2]) << 16 | le16(p); }
    quint32 le32(qint64 p) const { return le16(p + 2) << 16 | le16(p); }
    bool equals(qint64 p, const char *text) const
    {
        const qint64 len = qint64(std::strlen(text));
        return has(p, len) && std::memcmp(m_d + p, text, size_t(len)) == 0;
    }

  private:
    const unsigned char *m_d;
    qint64 m_n;
};

constexpr unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr int kPngColourGray = 0;
constexpr int kPngColourRgb = 2;
constexpr int kPngColourPalette = 3;
constexpr int kPngColourGrayAlpha = 4;
constexpr int kPngColourRgbAlpha = 6;
constexpr int kEightBitMax = 255;
constexpr int kSixteenBitMax = 65535;

bool validPngDepth(int colour, int bits)
{
    switch (colour) {
    case kPngColourGray:
        return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
    case kPngColourPalette:
        return bits == 1 || bits == 2 || bits == 4 || bits == 8;
    case kPngColourRgb:
    case kPngColourGrayAlpha:
    case kPngColourRgbAlpha:
        return bits == 8 || bits == 16;
    default:
        return false;
    }
}

Structure probePng(const Bytes &b, Header &h)
{
    constexpr qint64 kChunkOverhead = 12; // length, type, CRC
    constexpr quint32 kIhdrLength = 13;
    qint64 pos = sizeof kPngSignature;
    int colour = -1;
    bool haveData = false;
    while (true) {
        if (!b.has(pos, 8))
            return Structure::Truncated;
        const quint32 length = b.be32(pos);
        if (length > quint32(INT_MAX))
            return Structure::Damaged;
        if (!b.has(pos, kChunkOverhead + length))
            return Structure::Truncated;
        const qint64 body = pos + 8;
        if (colour < 0) { // the first chunk must be the header
            if (!b.equals(pos + 4, "IHDR") || length != kIhdrLength)
                return Structure::Damaged;
            const quint32 w = b.be32(body);
            const quint32 hgt = b.be32(body + 4);
            h.bits = b.at(body + 8);
            colour = b.at(body + 9);
            if (w == 0 || hgt == 0 || w > quint32(INT_MAX) || hgt > quint32(INT_MAX) ||
                !validPngDepth(colour, h.bits))
                return Structure::Damaged;
            h.width = int(w);
            h.height = int(hgt);
            // The decoder widens 1, 2 and 4 bits to the full 8-bit range.
            h.maxValue = h.bits == 16 ? kSixteenBitMax : kEightBitMax;
            if (colour == kPngColourGrayAlpha || colour == kPngColourRgbAlpha)
                h.alpha = Alpha::Straight;
        } else if (b.equals(pos + 4, "tRNS")) {
            if (colour == kPngColourGray && length >= 2) {
                // The decoder leaves a gray picture's transparent sample as it is: it goes black here.
                const int stored = int(b.be16(body)) & ((1 << h.bits) - 1);
                h.grayKey = h.bits < 8 ? stored * kEightBitMax / ((1 << h.bits) - 1) : stored;
            } else if (colour == kPngColourPalette || colour == kPngColourRgb) {
                h.alpha = Alpha::Straight; // the decoder gives it as an alpha channel
            }
        } else if (b.equals(pos + 4, "IDAT")) {
            haveData = true;
        } else if (b.equals(pos + 4, "IEND")) {
            return haveData ? Structure::Complete : Structure::Damaged;
        }
        pos += kChunkOverhead + length;
    }
}

// Netpbm headers: numbers separated by white space, '#' comments to the end of a line.
class NetpbmReader
{
  public:
    NetpbmReader(const Bytes &b, qint64 pos) : m_b(b), m_pos(pos) {}
    // False at the end of the data or on something that is not a number.
    bool number(int &out)
    {
        skipSpace();
        qint64 value = 0;
        qint64 digits = 0;
        while (m_b.has(m_pos, 1) && m_b.at(m_pos) >= '0' && m_b.at(m_pos) <= '9') {
            value = value * 10 + (m_b.at(m_pos++) - '0');
            if (value > INT_MAX)
                return false;
            ++digits;
        }
        out = int(value);
        return digits > 0;
    }
    // A word of a PAM header line.
    QByteArray word()
    {
        skipSpace();
        QByteArray text;
        while (m_b.has(m_pos, 1) && !isSpace(m_b.at(m_pos)))
            text += char(m_b.at(m_pos++));
        return text;
    }
    void skipLine()
    {
        while (m_b.has(m_pos, 1) && m_b.at(m_pos) != '\n')
            ++m_pos;
    }
    bool atEnd()
    {
        skipSpace();
        return !m_b.has(m_pos, 1);
    }
    // The single white-space byte between a raw header and its samples.
    qint64 dataStart() const { return m_pos + 1; }

  private:
    static bool isSpace(unsigned char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }
    void skipSpace()
    {
        while (m_b.has(m_pos, 1)) {
            const unsigned char c = m_b.at(m_pos);
            if (c == '#')
                skipLine();
            else if (!isSpace(c))
                return;
            ++m_pos;
        }
    }
    const Bytes &m_b;
    qint64 m_pos;
};

Structure probePam(const Bytes &b, Header &h, QString &why)
{
    NetpbmReader r(b, 2);
    int depth = 0;
    h.maxValue = 0;
    while (true) {
        if (r.atEnd())
            return Structure::Truncated;
        const QByteArray key = r.word();
        if (key == "ENDHDR")
            break;
        int *field = key == "WIDTH"    ? &h.width
                     : key == "HEIGHT" ? &h.height
                     : key == "DEPTH"  ? &depth
                     : key == "MAXVAL" ? &h.maxValue
                                       : nullptr;
        if (!field) { // TUPLTYPE: the depth says what the samples are
            r.skipLine();
            continue;
        }
        if (!r.number(*field))
            return Structure::Damaged;
    }
    if (h.width <= 0 || h.height <= 0 || h.maxValue <= 0 || h.maxValue > kSixteenBitMax)
        return Structure::Damaged;
    if (depth < 1 || depth > 4) {
        why = tr("%1 samples a pixel").arg(depth);
        return Structure::Unsupported;
    }
    h.bits = h.maxValue > kEightBitMax ? 16 : 8;
    h.alpha = depth == 2 || depth == 4 ? Alpha::Straight : Alpha::None;
    h.rgbOrder = depth >= 3;
    const qint64 need = qint64(h.width) * h.height * depth * (h.bits / 8);
    return b.has(r.dataStart(), need) ? Structure::Complete : Structure::Truncated;
}

Structure probeNetpbm(const Bytes &b, Header &h, QString &why)
{
    const int type = b.at(1) - '0';
    if (type == 7)
        return probePam(b, h, why);
    const bool bitmap = type == 1 || type == 4;
    NetpbmReader r(b, 2);
    if (!r.number(h.width) || !r.number(h.height))
        return r.atEnd() ? Structure::Truncated : Structure::Damaged;
    if (bitmap) {
        h.maxValue = kEightBitMax; // the decoder gives 0 and 255
        h.bits = 1;
    } else if (!r.number(h.maxValue)) {
        return r.atEnd() ? Structure::Truncated : Structure::Damaged;
    } else {
        h.bits = h.maxValue > kEightBitMax ? 16 : 8;
    }
    if (h.width <= 0 || h.height <= 0 || h.maxValue <= 0 || h.maxValue > kSixteenBitMax)
        return Structure::Damaged;
    if (type <= 3) // plain text: the decoder finds a short one
        return Structure::Complete;
    const int channels = type == 6 ? 3 : 1;
    const qint64 need =
        bitmap ? (qint64(h.width) + 7) / 8 * h.height : qint64(h.width) * h.height * channels * (h.bits / 8);
    return b.has(r.dataStart(), need) ? Structure::Complete : Structure::Truncated;
}

Structure probeBmp(const Bytes &b, Header &h, QString &why)
{
    constexpr qint64 kFileHeader = 14;
    constexpr quint32 kCoreHeader = 12;
    constexpr quint32 kInfoHeader = 40;
    constexpr quint32 kMasksInHeader = 52; // V2 and later hold the colour masks
    constexpr quint32 kAlphaInHeader = 56; // V3 and later hold the alpha mask
    enum
    {
        kRgb = 0,
        kRle8 = 1,
        kRle4 = 2,
        kBitFields = 3,
        kAlphaBitFields = 6
    };
    if (!b.has(0, kFileHeader + 4))
        return Structure::Truncated;
    const qint64 pixels = b.le32(10);
    const quint32 info = b.le32(kFileHeader);
    if (!b.has(kFileHeader, info))
        return Structure::Truncated;
    int bpp = 0;
    quint32 compression = kRgb;
    qint64 height = 0;
    if (info == kCoreHeader) {
        h.width = int(b.le16(18));
        height = b.le16(20);
        bpp = int(b.le16(24));
    } else if (info >= kInfoHeader) {
        h.width = int(qint32(b.le32(18)));
        height = qint32(b.le32(22));
        bpp = int(b.le16(28));
        compression = b.le32(30);
    } else {
        return Structure::Damaged;
    }
    h.bmpTopDown = height < 0;
    height = height < 0 ? -height : height;
    if (h.width <= 0 || height <= 0 || height > INT_MAX)
        return Structure::Damaged;
    h.height = int(height);
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
        why = tr("%1 bits a pixel").arg(bpp);
        return Structure::Unsupported;
    }
    if (compression != kRgb && compression != kRle8 && compression != kRle4 && compression != kBitFields &&
        compression != kAlphaBitFields) {
        why = tr("compression %1").arg(compression);
        return Structure::Unsupported;
    }
    h.bits = bpp >= 24 ? 8 : bpp;
    h.maxValue = kEightBitMax;
    if (compression == kRle8 || compression == kRle4)
        return Structure::Complete; // the decoder finds a run that ends early
    const qint64 stride = (qint64(h.width) * bpp + 31) / 32 * 4;
    if (pixels < kFileHeader + info || !b.has(pixels, stride * h.height))
        return Structure::Truncated;

    if (bpp == 32 && (compression == kBitFields || compression == kAlphaBitFields)) {
        // Masks inside a V2+ header, else right after the 40-byte one.
        const qint64 at = kFileHeader + kInfoHeader;
        const int count = compression == kAlphaBitFields || info >= kAlphaInHeader ? 4 : 3;
        if (info < kMasksInHeader && !b.has(at, 4 * count))
            return Structure::Truncated;
        for (int i = 0; i < count; ++i)
            h.bmpMasks[i] = b.le32(at + 4 * i);
        if (h.bmpMasks[3] != 0) {
            h.alpha = Alpha::Straight;
            h.bmpPixels = pixels;
        }
    }
    return Structure::Complete;
}

class TiffReader
{
  public:
    TiffReader(const Bytes &b, bool little, bool big) : m_b(b), m_little(little), m_big(big) {}
    quint64 u16(qint64 p) const { return m_little ? m_b.le16(p) : m_b.be16(p); }
    quint64 u32(qint64 p) const { return m_little ? m_b.le32(p) : m_b.be32(p); }
    quint64 u64(qint64 p) const { return m_little ? u32(p) | u32(p + 4) << 32 : u32(p) << 32 | u32(p + 4); }
    quint64 offset(qint64 p) const { return m_big ? u64(p) : u32(p); }
    int entrySize() const { return m_big ? 20 : 12; }
    int countSize() const { return m_big ? 8 : 2; }

    // The values of the entry at `p`; false when they lie outside the file.
    bool values(qint64 p, std::vector<quint64> &out) const
    {
        constexpr quint64 kMaxValues = 1u << 24;
        const int type = int(u16(p + 2));
        const quint64 count = m_big ? u64(p + 4) : u32(p + 4);
        const int size = type == 1 || type == 2 || type == 6 || type == 7 ? 1
                         : type == 3 || type == 8                         ? 2
                         : type == 16 || type == 17 || type == 18         ? 8
                                                                          : 4;
        if (count > kMaxValues)
            return false;
        const int inlineBytes = m_big ? 8 : 4;
        const qint64 valueAt = m_big ? p + 12 : p + 8;
        const qint64 at = qint64(count) * size <= inlineBytes ? valueAt : qint64(offset(valueAt));
        if (!m_b.has(at, qint64(count) * size))
            return false;
        out.resize(size_t(count));
        for (quint64 i = 0; i < count; ++i) {
            const qint64 q = at + qint64(i) * size;
            out[i] = size == 1 ? m_b.at(q) : size == 2 ? u16(q) : size == 8 ? u64(q) : u32(q);
        }
        return true;
    }

  private:
    const Bytes &m_b;
    bool m_little;
    bool m_big;
};

Structure probeTiff(const Bytes &b, Header &h, QString &why)
{
    enum Tag
    {
        kWidth = 256,
        kHeight = 257,
        kBitsPerSample = 258,
        kStripOffsets = 273,
        kSamplesPerPixel = 277,
        kStripByteCounts = 279,
        kTileOffsets = 324,
        kTileByteCounts = 325,
        kExtraSamples = 338,
        kSampleFormat = 339,
    };
    constexpr quint64 kAssociatedAlpha = 1;
    constexpr quint64 kUnassociatedAlpha = 2;
    constexpr quint64 kUnsignedSamples = 1;
    constexpr quint64 kFloatSamples = 3;
    const bool little = b.at(0) == 'I';
    const bool big = (little ? b.le16(2) : b.be16(2)) == 43;
    const TiffReader t(b, little, big);
    const qint64 headerSize = big ? 16 : 8;
    if (!b.has(0, headerSize))
        return Structure::Truncated;
    const qint64 ifd = qint64(t.offset(big ? 8 : 4));
    if (ifd < headerSize || !b.has(ifd, t.countSize()))
        return ifd < headerSize ? Structure::Damaged : Structure::Truncated;
    const quint64 entries = big ? t.u64(ifd) : t.u16(ifd);
    const qint64 first = ifd + t.countSize();
    if (entries > quint64(b.size()) || !b.has(first, qint64(entries) * t.entrySize()))
        return Structure::Truncated;

    quint64 width = 0, height = 0, bits = 1, samples = 1, format = kUnsignedSamples, extra = 0;
    bool haveExtra = false;
    std::vector<quint64> offsets, counts, v;
    for (quint64 i = 0; i < entries; ++i) {
        const qint64 p = first + qint64(i) * t.entrySize();
        const int tag = int(t.u16(p));
        const bool known = tag == kWidth || tag == kHeight || tag == kBitsPerSample || tag == kStripOffsets ||
                           tag == kSamplesPerPixel || tag == kStripByteCounts || tag == kTileOffsets ||
                           tag == kTileByteCounts || tag == kExtraSamples || tag == kSampleFormat;
        if (!known)
            continue;
        if (!t.values(p, v))
            return Structure::Truncated;
        if (v.empty())
            return Structure::Damaged;
        switch (tag) {
        case kWidth:
            width = v[0];
            break;
        case kHeight:
            height = v[0];
            break;
        case kBitsPerSample:
            bits = *std::max_element(v.begin(), v.end());
            break;
        case kSamplesPerPixel:
            samples = v[0];
            break;
        case kSampleFormat:
            format = v[0];
            break;
        case kExtraSamples:
            haveExtra = true;
            extra = v[0];
            break;
        case kStripOffsets:
        case kTileOffsets:
            offsets = v;
            break;
        default:
            counts = v;
            break;
        }
    }
    if (width == 0 || height == 0 || width > quint64(INT_MAX) || height > quint64(INT_MAX) || samples == 0 ||
        offsets.empty() || offsets.size() != counts.size())
        return Structure::Damaged;
    h.width = int(width);
    h.height = int(height);
    for (size_t i = 0; i < offsets.size(); ++i)
        if (offsets[i] > quint64(b.size()) || counts[i] > quint64(b.size()) - offsets[i])
            return Structure::Truncated;

    if (format == kFloatSamples) {
        why = tr("%1-bit floating-point samples").arg(bits);
        return Structure::Unsupported;
    }
    if (format != kUnsignedSamples) {
        why = tr("%1-bit signed samples").arg(bits);
        return Structure::Unsupported;
    }
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
        why = tr("%1-bit samples").arg(bits);
        return Structure::Unsupported;
    }
    h.bits = int(bits);
    h.maxValue = bits == 16 ? kSixteenBitMax : kEightBitMax;
    if (haveExtra && extra == kAssociatedAlpha)
        h.alpha = Alpha::Premultiplied;
    // A second or fourth sample without the tag that says what it is: the alpha some writers
    // (OpenCV among them) leave undeclared. One declared "unspecified" is not alpha.
    else if ((haveExtra && extra == kUnassociatedAlpha) || (!haveExtra && (samples == 2 || samples == 4)))
        h.alpha = Alpha::Straight;
    return Structure::Complete;
}

Structure probeWebP(const Bytes &b, Header &h, QString &why)
{
    constexpr qint64 kRiffHeader = 8;
    constexpr qint64 kChunk = 12; // first chunk's offset
    constexpr unsigned char kLosslessSignature = 0x2F;
    constexpr unsigned char kAnimationFlag = 0x02;
    constexpr unsigned char kAlphaFlag = 0x10;
    constexpr quint32 kSideMask = 0x3FFF;
    if (!b.has(0, kChunk + 8))
        return Structure::Truncated;
    if (!b.has(0, kRiffHeader + qint64(b.le32(4))) || !b.has(kChunk + 8, b.le32(kChunk + 4)))
        return Structure::Truncated;
    const qint64 data = kChunk + 8;
    h.bits = 8;
    h.maxValue = kEightBitMax;
    if (b.equals(kChunk, "VP8 ")) {
        if (!b.has(data, 10))
            return Structure::Truncated;
        if (b.at(data + 3) != 0x9D || b.at(data + 4) != 0x01 || b.at(data + 5) != 0x2A)
            return Structure::Damaged;
        h.width = int(b.le16(data + 6) & kSideMask);
        h.height = int(b.le16(data + 8) & kSideMask);
    } else if (b.equals(kChunk, "VP8L")) {
        if (!b.has(data, 5))
            return Structure::Truncated;
        if (b.at(data) != kLosslessSignature)
            return Structure::Damaged;
        const quint32 bits = b.le32(data + 1);
        h.width = int(bits & kSideMask) + 1;
        h.height = int(bits >> 14 & kSideMask) + 1;
        if (bits >> 28 & 1)
            h.alpha = Alpha::Straight;
    } else if (b.equals(kChunk, "VP8X")) {
        if (!b.has(data, 10))
            return Structure::Truncated;
        const unsigned char flags = b.at(data);
        if (flags & kAnimationFlag) {
            why = tr("an animation");
            return Structure::Unsupported;
        }
        if (flags & kAlphaFlag)
            h.alpha = Alpha::Straight;
        h.width = int(b.le24(data + 4)) + 1;
        h.height = int(b.le24(data + 7)) + 1;
    } else {
        return Structure::Damaged;
    }
    return h.width > 0 && h.height > 0 ? Structure::Complete : Structure::Damaged;
}

} // namespace

Kind kindOf(const QByteArray &data)
{
    const Bytes b(data);
    if (b.has(0, 2) && b.at(0) == 0xFF && b.at(1) == 0xD8)
        return Kind::Jpeg;
    if (b.has(0, sizeof kPngSignature) &&
        std::memcmp(data.constData(), kPngSignature, sizeof kPngSignature) == 0)
        return Kind::Png;
    if (b.has(0, 3) && b.at(0) == 'P' && b.at(1) >= '1' && b.at(1) <= '7' &&
        (b.at(2) == ' ' || b.at(2) == '\t' || b.at(2) == '\n' || b.at(2) == '\r' || b.at(2) == '#'))
        return Kind::Netpbm;
    if (b.equals(0, "BM"))
        return Kind::Bmp;
    if (b.has(0, 4) && ((b.equals(0, "II") && (b.le16(2) == 42 || b.le16(2) == 43)) ||
                        (b.equals(0, "MM") && (b.be16(2) == 42 || b.be16(2) == 43))))
        return Kind::Tiff;
    if (b.equals(0, "RIFF") && b.equals(8, "WEBP"))
        return Kind::WebP;
    return Kind::Unknown;
}

QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::Jpeg:
        return QStringLiteral("JPEG");
    case Kind::Png:
        return QStringLiteral("PNG");
    case Kind::Netpbm:
        return QStringLiteral("PGM/PPM/PNM");
    case Kind::Bmp:
        return QStringLiteral("BMP");
    case Kind::Tiff:
        return QStringLiteral("TIFF");
    case Kind::WebP:
        return QStringLiteral("WebP");
    case Kind::Unknown:
        break;
    }
    return QString();
}

Structure probe(const QByteArray &data, Header &header, QString &why)
{
    header = Header{};
    header.kind = kindOf(data);
    const Bytes b(data);
    switch (header.kind) {
    case Kind::Png:
        return probePng(b, header);
    case Kind::Netpbm:
        return probeNetpbm(b, header, why);
    case Kind::Bmp:
        return probeBmp(b, header, why);
    case Kind::Tiff:
        return probeTiff(b, header, why);
    case Kind::WebP:
        return probeWebP(b, header, why);
    case Kind::Jpeg:
    case Kind::Unknown:
        break;
    }
    return Structure::Damaged;
}

} // namespace StillPicture
