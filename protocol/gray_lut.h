#pragma once
// The gray lookup table every frame passes through on its way to the board, after the gray
// reduction and the fit, before the packet: the panel shows lut[g] for gray g.

#include <QString>

#include <opencv2/core/mat.hpp>

#include <array>
#include <cstdint>

namespace Media {

constexpr int kGrayLevels = 256;
using GrayTable = std::array<std::uint8_t, kGrayLevels>;

// The table that changes nothing.
GrayTable identityGrayTable();

struct GrayLut
{
    GrayTable table = identityGrayTable();
    QString name;         // where it came from (a file name), for the status line and the log
    quint32 checksum = 0; // CRC-32 of the 256 table bytes, as the frame checksum is taken
};

// In place, on a CV_8UC1 image of any size.
void applyGrayTable(const GrayTable &table, cv::Mat &gray);

} // namespace Media
