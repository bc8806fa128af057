#include "jpeg_picture.h"

#include "gray_image.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstring>
#include <new>

namespace JpegPicture {

namespace {

constexpr unsigned char kMarkerPrefix = 0xFF;
constexpr unsigned char kSoi = 0xD8;
constexpr unsigned char kEoi = 0xD9;
constexpr unsigned char kSos = 0xDA;
constexpr unsigned char kTem = 0x01;
constexpr unsigned char kRst0 = 0xD0;
constexpr unsigned char kRst7 = 0xD7;
constexpr unsigned char kStuffed = 0x00;

bool isFrameHeader(unsigned char m)
{
    // SOF0..SOF15 without DHT (C4), JPG (C8) and DAC (CC).
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

bool isStandalone(unsigned char m)
{
    return m == kTem || (m >= kRst0 && m <= kRst7);
}

int be16(const unsigned char *p)
{
    return (p[0] << 8) | p[1];
}

QString fileText(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString tr(const char *text)
{
    return QCoreApplication::translate("JpegPicture", text);
}

} // namespace

Structure probe(const QByteArray &bytes, Header &header)
{
    const auto *d = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n < 2 || d[0] != kMarkerPrefix || d[1] != kSoi)
        return Structure::NotJpeg;

    bool haveFrame = false;
    bool haveScan = false;
    qsizetype pos = 2;
    while (true) {
        // Stray bytes between segments are skipped, as the decoder itself does.
        const void *next = pos < n ? std::memchr(d + pos, kMarkerPrefix, size_t(n - pos)) : nullptr;
        if (!next)
            return Structure::Truncated;
        pos = static_cast<const unsigned char *>(next) - d;
        while (pos < n && d[pos] == kMarkerPrefix) // fill bytes before a marker
            ++pos;
        if (pos >= n)
            return Structure::Truncated;
        const unsigned char marker = d[pos++];

        if (marker == kEoi)
            return haveFrame && haveScan ? Structure::Complete : Structure::Damaged;
        if (marker == kSoi || marker == kStuffed)
            return Structure::Damaged;
        if (isStandalone(marker))
            continue;

        if (pos + 2 > n)
            return Structure::Truncated;
        const int length = be16(d + pos);
        if (length < 2)
            return Structure::Damaged;
        if (pos + length > n)
            return Structure::Truncated;

        if (isFrameHeader(marker)) {
            if (haveFrame || length < 8)
                return Structure::Damaged;
            header.height = be16(d + pos + 3);
            header.width = be16(d + pos + 5);
            header.components = d[pos + 7];
            // A height of 0 (given later by a DNL segment) is not taken.
            if (header.width == 0 || header.height == 0 || header.components == 0)
                return Structure::Damaged;
            haveFrame = true;
        }
        pos += length;

        if (marker == kSos) {
            if (!haveFrame)
                return Structure::Damaged;
            haveScan = true;
            // Coded data runs to the next marker that is not a stuffed 0xFF or a restart.
            while (true) {
                const void *hit = std::memchr(d + pos, kMarkerPrefix, size_t(n - pos));
                if (!hit)
                    return Structure::Truncated;
                pos = static_cast<const unsigned char *>(hit) - d;
                if (pos + 1 >= n)
                    return Structure::Truncated;
                const unsigned char next = d[pos + 1];
                if (next == kStuffed || (next >= kRst0 && next <= kRst7))
                    pos += 2;
                else if (next == kMarkerPrefix)
                    ++pos;
                else
                    break; // pos is at the marker's 0xFF
            }
        }
    }
}

Result load(const QString &path)
{
    Result result;
    const QString where = fileText(path);

    const QFileInfo info(path);
    if (!info.isFile()) {
        result.error = tr("The file cannot be read:\n%1").arg(where);
        return result;
    }
    if (info.size() > kMaxFileBytes) {
        result.error = tr("The file is too large for a picture:\n%1").arg(where);
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = tr("The file cannot be read:\n%1\n%2").arg(where, file.errorString());
        return result;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.error = tr("The file cannot be read:\n%1\n%2").arg(where, file.errorString());
        return result;
    }
    if (bytes.isEmpty()) {
        result.error = tr("The file is empty:\n%1").arg(where);
        return result;
    }

    Header header;
    switch (probe(bytes, header)) {
    case Structure::Complete:
        break;
    case Structure::NotJpeg:
        result.error = tr("The file is not a JPEG picture:\n%1").arg(where);
        return result;
    case Structure::Truncated:
        result.error = tr("The JPEG file is incomplete:\n%1").arg(where);
        return result;
    case Structure::Damaged:
        result.error = tr("The JPEG file is damaged:\n%1").arg(where);
        return result;
    }
    if (qint64(header.width) * header.height > kMaxPixels) {
        result.error = tr("The picture is too large (%1 x %2 pixels, at most %3 million):\n%4")
                           .arg(header.width)
                           .arg(header.height)
                           .arg(kMaxPixels / 1'000'000)
                           .arg(where);
        return result;
    }

    // Decoding runs in the library's own error handling; nothing it throws may reach the slot.
    try {
        const cv::Mat encoded(1, int(bytes.size()), CV_8UC1, const_cast<char *>(bytes.constData()));
        cv::Mat picture = cv::imdecode(encoded, cv::IMREAD_COLOR);
        if (picture.empty() || picture.type() != CV_8UC3) {
            result.error = tr("The picture cannot be decoded:\n%1").arg(where);
            return result;
        }
        Media::toGray8(picture, result.gray);
    } catch (const cv::Exception &) {
        result.error = tr("The picture cannot be decoded:\n%1").arg(where);
    } catch (const std::bad_alloc &) {
        result.error = tr("Not enough memory to decode the picture:\n%1").arg(where);
    }
    return result;
}

} // namespace JpegPicture
