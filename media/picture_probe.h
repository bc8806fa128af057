#pragma once
// What a still picture file holds, read from its structure before anything is decoded: its kind,
// size and sample depth, how its transparency is given, and whether the file is whole.

#include <QByteArray>
#include <QString>

namespace StillPicture {

enum class Kind
{
    Unknown,
    Jpeg,
    Png,
    Netpbm, // PBM, PGM, PPM (plain or raw) and PAM
    Bmp,
    Tiff,
    WebP,
};

// By the first bytes, never by the name.
Kind kindOf(const QByteArray &data);
// "PNG", "PGM/PPM/PNM", "BMP", "TIFF", "WebP", "JPEG".
QString kindName(Kind kind);

enum class Alpha
{
    None,
    Straight,      // colour and alpha stored apart: composited over black here
    Premultiplied, // colour already multiplied by alpha (TIFF associated alpha): taken as it is
};

struct Header
{
    Kind kind = Kind::Unknown;
    int width = 0;
    int height = 0;
    int bits = 0;     // per sample as stored
    int maxValue = 0; // the full-scale sample the decoder gives: 255, 65535, or a Netpbm maxval
    Alpha alpha = Alpha::None;
    bool rgbOrder = false; // PAM colour comes out of the decoder as RGB, not BGR
    int grayKey = -1;      // PNG gray picture: the sample that is transparent, as decoded; -1: none
    // 32-bit BMP with an alpha mask: its pixel data, decoded here (the decoder drops the alpha).
    qint64 bmpPixels = 0; // offset of the pixel rows
    bool bmpTopDown = false;
    quint32 bmpMasks[4] = {}; // red, green, blue, alpha
};

enum class Structure
{
    Complete,
    Truncated,   // the data ends before what its headers announce
    Damaged,     // a header that cannot be
    Unsupported, // a sample form the panel has no rule for; `why` says which
};

// Reads the headers of a PNG, Netpbm, BMP, TIFF or WebP file. `why` is set for Unsupported.
Structure probe(const QByteArray &data, Header &header, QString &why);

} // namespace StillPicture
