#include "jpeg_picture.h"

#include "gray_image.h"
#include "still_picture.h"

#include <QCoreApplication>
#include <QDir>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>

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

// libjpeg goes on past corrupt data (a scan that ends early, a marker inside the coded data) with
// only a warning and fills the rest with gray; the picture would be sent like that. This pass runs
// the entropy decoder over all of the data, at one eighth of the size and in gray so that it costs
// little, and gives libjpeg's first warning or error, or an empty text when there was none.
struct CheckErrors
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char first[JMSG_LENGTH_MAX] = {};
    bool warned = false;
};

void onError(j_common_ptr info)
{
    auto *err = reinterpret_cast<CheckErrors *>(info->err);
    if (!err->warned)
        (*info->err->format_message)(info, err->first);
    std::longjmp(err->jump, 1);
}

void onMessage(j_common_ptr info, int level)
{
    auto *err = reinterpret_cast<CheckErrors *>(info->err);
    if (level >= 0 || err->warned) // trace messages, or not the first warning
        return;
    err->warned = true;
    (*info->err->format_message)(info, err->first);
}

QString decoderComplaint(const QByteArray &bytes)
{
    jpeg_decompress_struct info;
    CheckErrors err;
    info.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onMessage;
    jpeg_create_decompress(&info);
    if (setjmp(err.jump) == 0) {
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.constData()),
                     static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&info, TRUE);
        info.scale_num = 1;
        info.scale_denom = 8;
        if (info.jpeg_color_space != JCS_CMYK && info.jpeg_color_space != JCS_YCCK)
            info.out_color_space = JCS_GRAYSCALE;
        jpeg_start_decompress(&info);
        // One row from libjpeg's own pool: nothing of ours lives across the long jump.
        JSAMPARRAY rows =
            (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                      info.output_width * JDIMENSION(info.output_components), 1);
        while (!err.warned && info.output_scanline < info.output_height)
            jpeg_read_scanlines(&info, rows, 1);
        if (!err.warned)
            jpeg_finish_decompress(&info);
    } else {
        err.warned = true;
    }
    jpeg_destroy_decompress(&info);
    return err.warned ? QString::fromLocal8Bit(err.first) : QString();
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
    QByteArray bytes;
    Result result;
    result.error = StillPicture::readFile(path, bytes);
    return result.error.isEmpty() ? decode(bytes, path) : result;
}

Result decode(const QByteArray &bytes, const QString &path)
{
    Result result;
    const QString where = fileText(path);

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

    const QString complaint = decoderComplaint(bytes);
    if (!complaint.isEmpty()) {
        result.error = tr("The JPEG data is damaged or ends early (%1):\n%2").arg(complaint, where);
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
