#pragma once

#include <QString>

#include <vector>

namespace testsupport {

// A short 64 x 48 MP4 (MPEG-4 part 2) of flat gray frames, one gray level per frame; false when no
// writer opens.
bool writeGrayClip(const QString &path, const std::vector<int> &grays, double fps = 30);

} // namespace testsupport
