#pragma once

#include <QSize>
#include <QString>

#include <vector>

namespace testsupport {

// A short MP4 (MPEG-4 part 2) of flat gray frames, one gray level per frame, 64 x 48 unless told;
// false when no writer opens.
bool writeGrayClip(const QString &path, const std::vector<int> &grays, double fps = 30,
                   QSize size = QSize(64, 48));

} // namespace testsupport
