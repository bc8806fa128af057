#pragma once
// Gray LUT files and the correction a measured response asks for.
//
// A LUT file is text: 256 whole numbers from 0 to 255, one per line, the drive level for gray 0 to
// 255 in order. `#` starts a comment (a line of its own or after the number); blank lines are
// skipped; anything else is refused with its line number. A file Vexora writes starts with comment
// lines, one of them `# target gamma:G` (or `# target linear`), which a verifying measurement
// reads back as its target.

#include "response.h"

#include <gray_lut.h>

#include <QByteArray>
#include <QString>

#include <optional>

namespace Measure {

struct LutFile
{
    Media::GrayLut lut;           // with the file's name and the table's checksum
    std::optional<Target> target; // from its "# target ..." line
};

// `name` is used in the messages ("FILE line 12: ...") and kept as the LUT's name.
bool parseLut(const QByteArray &text, const QString &name, LutFile *out, QString *error);
bool readLutFile(const QString &path, LutFile *out, QString *error);
// The file's text, with comment lines naming the target and `comments` (one per line) first.
QByteArray lutText(const Media::GrayTable &table, const std::optional<Target> &target,
                   const QStringList &comments = {});

// CRC-32 of the table's 256 bytes, as the frame checksum is computed.
quint32 lutChecksum(const Media::GrayTable &table);
// "name (crc32 1a2b3c4d)": how the status line and the log name a LUT.
QString lutLabel(const Media::GrayLut &lut);

// The LUT that makes `response` follow `target` from its measured black to its measured white:
// the response made monotonic (pooled where it falls), interpolated by a monotone cubic through the
// readings, and inverted by bisection; the table never falls. Empty with `error` when the response
// cannot be inverted (fewer than two levels, white not above black).
std::optional<Media::GrayTable> correctionLut(const Response &response, const Target &target, QString *error);

// Writes `data` to `path` whole or not at all (a temporary file renamed over it).
bool saveWhole(const QString &path, const QByteArray &data, QString *error);

} // namespace Measure
