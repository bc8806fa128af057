#pragma once
// Loads any still picture the panel takes: JPEG, and the lossless kinds (PNG, PGM/PPM/PNM, BMP,
// TIFF, WebP), told apart by their first bytes. A file named .jpg or .jpeg takes the JPEG path
// exactly as it always did. The other kinds reach the panel pixel for pixel by these rules:
// - samples to 8 bits by round(v x 255 / full scale): round(v / 257) for 16 bits, a Netpbm maxval
//   its own full scale, 1, 2 and 4 bits widened to 0..255;
// - alpha composited over black (round(c x a / full scale), at the file's own depth), palettes
//   expanded first, a PNG gray picture's transparent sample black;
// - colour to gray by the JPEG path's own reduction of 8-bit BGR (Media::toGray8), so that a
//   colour PNG and the same picture as a JPEG differ only by the JPEG's loss.
// Every refusal names the file and what is wrong; JpegPicture's limits on file size and pixel
// count hold for every kind.

#include "jpeg_picture.h"

#include <QByteArray>
#include <QString>

namespace StillPicture {

using Result = JpegPicture::Result;

Result load(const QString &path);

// The whole file, with the same refusals for every kind (not a file, over the size limit,
// unreadable, empty). An empty text on success.
QString readFile(const QString &path, QByteArray &bytes);

} // namespace StillPicture
