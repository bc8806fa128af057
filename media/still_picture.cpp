#include "still_picture.h"

#include "gray_image.h"
#include "picture_probe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace StillPicture {

namespace {

constexpr int kFullEight = 255;
constexpr int kFullSixteen = 65535;
constexpr double kSixteenPerEight = 257.0; // 65535 / 255
const char *const kJpegSuffixes[] = {"jpg", "jpeg"};

QString tr(const char *text)
{
    return QCoreApplication::translate("StillPicture", text);
}

QString fileText(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

bool isJpegName(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix();
    return std::any_of(std::begin(kJpegSuffixes), std::end(kJpegSuffixes), [&](const char *s) {
        return suffix.compare(QLatin1String(s), Qt::CaseInsensitive) == 0;
    });
}

// A 32-bit BMP with an alpha mask, as BGRA: the decoder would drop its alpha.
cv::Mat bmpWithAlpha(const QByteArray &bytes, const Header &h)
{
    cv::Mat out(h.height, h.width, CV_8UC4);
    const auto *base = reinterpret_cast<const uchar *>(bytes.constData()) + h.bmpPixels;
    const qsizetype stride = qsizetype(h.width) * 4;
    // Output order B, G, R, A from the masks' order R, G, B, A.
    constexpr std::array<int, 4> kMaskOf{2, 1, 0, 3};
    std::array<int, 4> shift{};
    std::array<quint32, 4> top{};
    for (int i = 0; i < 4; ++i) {
        const quint32 mask = h.bmpMasks[kMaskOf[i]];
        while (mask && !(mask >> shift[i] & 1))
            ++shift[i];
        top[i] = mask >> shift[i];
    }
    for (int y = 0; y < h.height; ++y) {
        const uchar *src = base + stride * (h.bmpTopDown ? y : h.height - 1 - y);
        uchar *dst = out.ptr(y);
        for (int x = 0; x < h.width; ++x, src += 4, dst += 4) {
            const quint32 p =
                quint32(src[0]) | quint32(src[1]) << 8 | quint32(src[2]) << 16 | quint32(src[3]) << 24;
            for (int i = 0; i < 4; ++i) {
                const quint32 v = (p >> shift[i]) & top[i];
                dst[i] = top[i] ? uchar((2 * kFullEight * quint64(v) + top[i]) / (2 * quint64(top[i]))) : 0;
            }
        }
    }
    return out;
}

// The decoded samples to 8 bits, alpha over black, colour as BGR: one channel out for gray, three
// for colour.
template <typename T> void toEightBit(const cv::Mat &in, const Header &h, cv::Mat &out)
{
    const int channels = in.channels();
    const bool colour = channels >= 3;
    const bool alpha = (channels == 2 || channels == 4) && h.alpha == Alpha::Straight;
    const int outChannels = colour ? 3 : 1;
    const std::array<int, 3> from = h.rgbOrder ? std::array<int, 3>{2, 1, 0} : std::array<int, 3>{0, 1, 2};
    const quint32 full = quint32(h.maxValue);

    // round(v x 255 / full), every sample over the full scale taken as full.
    std::vector<uchar> eight(size_t(std::numeric_limits<T>::max()) + 1, uchar(kFullEight));
    for (quint32 v = 0; v < full && v < eight.size(); ++v)
        eight[v] = uchar((2 * kFullEight * quint64(v) + full) / (2 * quint64(full)));
    // round(255 c a / full^2): exact in double, and never within its rounding error of a half.
    const double square = double(full) * full;

    out.create(in.size(), colour ? CV_8UC3 : CV_8UC1);
    for (int y = 0; y < in.rows; ++y) {
        const T *src = in.ptr<T>(y);
        uchar *dst = out.ptr(y);
        for (int x = 0; x < in.cols; ++x, src += channels, dst += outChannels) {
            if (alpha) {
                const double a = std::min<quint32>(src[channels - 1], full);
                for (int k = 0; k < outChannels; ++k) {
                    const double c = std::min<quint32>(src[from[k]], full);
                    dst[k] = uchar(std::floor(c * a * kFullEight / square + 0.5));
                }
            } else {
                for (int k = 0; k < outChannels; ++k)
                    dst[k] = eight[src[from[k]]];
            }
            if (h.grayKey >= 0 && int(src[0]) == h.grayKey)
                dst[0] = 0;
        }
    }
}

// The decoded picture to the panel's 8-bit gray by the rules in still_picture.h.
bool reduce(const cv::Mat &decoded, const Header &h, cv::Mat &gray)
{
    const bool sixteen = decoded.depth() == CV_16U;
    if (decoded.cols != h.width || decoded.rows != h.height || decoded.channels() > 4 ||
        (decoded.depth() != CV_8U && !sixteen) || sixteen != (h.maxValue > kFullEight))
        return false;
    const bool plain = !sixteen && h.maxValue == kFullEight && h.alpha != Alpha::Straight && !h.rgbOrder &&
                       h.grayKey < 0 && decoded.channels() != 2;
    if (plain) // already 8-bit gray or BGR(x): the JPEG path's reduction as it is
        return Media::toGray8(decoded, gray);
    cv::Mat eight;
    if (sixteen && h.maxValue == kFullSixteen && h.alpha != Alpha::Straight && !h.rgbOrder && h.grayKey < 0) {
        // round(v / 257) in OpenCV's vector code: in single precision the product lies far from
        // any half (at least 1/514 away), so it rounds as the exact quotient does.
        decoded.convertTo(eight, CV_8U, 1.0 / kSixteenPerEight);
    } else if (sixteen) {
        toEightBit<ushort>(decoded, h, eight);
    } else {
        toEightBit<uchar>(decoded, h, eight);
    }
    return Media::toGray8(eight, gray);
}

Result decodeLossless(const QByteArray &bytes, const QString &path)
{
    Result result;
    const QString where = fileText(path);
    Header header;
    QString why;
    const Structure structure = probe(bytes, header, why);
    const QString kind = kindName(header.kind);
    switch (structure) {
    case Structure::Complete:
        break;
    case Structure::Truncated:
        result.error = tr("The %1 file is incomplete:\n%2").arg(kind, where);
        return result;
    case Structure::Damaged:
        result.error = tr("The %1 file is damaged:\n%2").arg(kind, where);
        return result;
    case Structure::Unsupported:
        result.error =
            tr("The %1 picture has a sample form the panel cannot take (%2):\n%3").arg(kind, why, where);
        return result;
    }
    if (qint64(header.width) * header.height > JpegPicture::kMaxPixels) {
        result.error = tr("The picture is too large (%1 x %2 pixels, at most %3 million):\n%4")
                           .arg(header.width)
                           .arg(header.height)
                           .arg(JpegPicture::kMaxPixels / 1'000'000)
                           .arg(where);
        return result;
    }

    // Decoding runs in the library's own error handling; nothing it throws may reach the slot.
    try {
        cv::Mat decoded;
        if (header.bmpPixels > 0) {
            decoded = bmpWithAlpha(bytes, header);
        } else {
            const cv::Mat encoded(1, int(bytes.size()), CV_8UC1, const_cast<char *>(bytes.constData()));
            decoded = cv::imdecode(encoded, cv::IMREAD_UNCHANGED);
        }
        if (decoded.empty() || !reduce(decoded, header, result.gray)) {
            result.gray.release();
            result.error = tr("The picture cannot be decoded:\n%1").arg(where);
        }
    } catch (const cv::Exception &) {
        result.gray.release();
        result.error = tr("The picture cannot be decoded:\n%1").arg(where);
    } catch (const std::bad_alloc &) {
        result.gray.release();
        result.error = tr("Not enough memory to decode the picture:\n%1").arg(where);
    }
    return result;
}

} // namespace

QString readFile(const QString &path, QByteArray &bytes)
{
    const QString where = fileText(path);
    const QFileInfo info(path);
    if (!info.isFile())
        return tr("The file cannot be read:\n%1").arg(where);
    if (info.size() > JpegPicture::kMaxFileBytes)
        return tr("The file is too large for a picture:\n%1").arg(where);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return tr("The file cannot be read:\n%1\n%2").arg(where, file.errorString());
    bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return tr("The file cannot be read:\n%1\n%2").arg(where, file.errorString());
    if (bytes.isEmpty())
        return tr("The file is empty:\n%1").arg(where);
    return QString();
}

Result load(const QString &path)
{
    if (isJpegName(path))
        return JpegPicture::load(path);
    QByteArray bytes;
    Result result;
    result.error = readFile(path, bytes);
    if (!result.error.isEmpty())
        return result;
    switch (kindOf(bytes)) {
    case Kind::Jpeg:
        return JpegPicture::decode(bytes, path);
    case Kind::Unknown:
        result.error = tr("The file is not a JPEG, PNG, PGM/PPM/PNM, BMP, TIFF or WebP picture:\n%1")
                           .arg(fileText(path));
        return result;
    default:
        return decodeLossless(bytes, path);
    }
}

} // namespace StillPicture
