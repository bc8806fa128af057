#pragma once
// Loads a still picture for the panel: the file is read with QFile (any path, spaces and
// non-ASCII included), its JPEG structure and size are checked before anything is decoded, and
// the decoded picture is reduced to 8-bit gray.

#include <QByteArray>
#include <QString>

#include <opencv2/core/mat.hpp>

namespace JpegPicture {

// A decoded picture is held as BGR (3 bytes per pixel) before the gray conversion; this keeps a
// camera picture of today well inside and a decompression bomb out.
inline constexpr qint64 kMaxPixels = 100'000'000;
inline constexpr qint64 kMaxFileBytes = 512LL * 1024 * 1024;

struct Header
{
    int width = 0;
    int height = 0;
    int components = 0;
};

enum class Structure
{
    Complete,
    NotJpeg,   // no start-of-image mark
    Truncated, // the data ends before the end-of-image mark
    Damaged,   // a segment that cannot be, or no frame or scan
};

// Walks the markers from start-of-image to end-of-image, through every scan's coded data, and
// takes the frame size from the frame header. Bytes after the end-of-image mark are ignored.
Structure probe(const QByteArray &data, Header &header);

struct Result
{
    cv::Mat gray;  // CV_8UC1 at the file's own size, empty on failure
    QString error; // the operator's message on failure, empty on success
};

Result load(const QString &path);
// The same checks and decoding over a file already read (by StillPicture::readFile).
Result decode(const QByteArray &bytes, const QString &path);

} // namespace JpegPicture
