#pragma once
// Each pattern as a pure function of its parameters: a 360 x 360 8-bit gray image.

#include "pattern.h"

#include <QtGlobal>

#include <opencv2/core.hpp>

namespace Patterns {

// CV_8UC1, kSide x kSide, continuous; a fresh image on every call.
cv::Mat render(const Pattern &pattern);

// CRC-32 (the IEEE 802.3 / zlib one: reflected 0xEDB88320, start and final xor 0xFFFFFFFF). Pass the
// previous result as `crc` to continue over a further piece, as zlib's crc32() does.
quint32 crc32(const uchar *data, qsizetype size, quint32 crc = 0);
// The frame checksum: CRC-32 of the 129 600 gray bytes, top row first, each row left to right. An image
// of any other size or type gives 0. The emulator prints the same value for each frame it receives.
quint32 frameChecksum(const cv::Mat &gray);

// A picture of the panel saved as PNG (the window's "Save panel image", the emulator's
// snapshots) says 96 dpi whatever the screen, so that the same pixels always give the same file.
inline constexpr int kPanelPngDotsPerMeter = 3780;
// As eight lower-case hex digits, the form the emulator prints.
QString checksumText(quint32 checksum);

} // namespace Patterns
