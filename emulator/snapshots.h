#pragma once
// Pictures of the panel as 8-bit gray PNG files, exactly the gray levels it shows:
// --snapshot-dir DIR writes one for every still frame (command 04) the board takes, and the
// window's "Save panel" writes the frame shown now. Files are numbered in order
// (panel-000001.png, ...); numbering goes on after the files already in the folder, so that
// none is ever overwritten.

#include <QImage>
#include <QString>

namespace emulator {

constexpr const char *kSnapshotPrefix = "panel-";
constexpr const char *kSnapshotSuffix = ".png";

class Snapshots
{
  public:
    // Creates DIR when missing. False with `error` set when it cannot be used.
    bool open(const QString &dir, QString *error);
    bool isOpen() const { return !m_dir.isEmpty(); }
    QString folder() const { return m_dir; }

    // Writes `frame` as the next file; its path, or empty with `error` set.
    QString save(const QImage &frame, QString *error);

  private:
    QString m_dir;
    int m_next = 1;
};

} // namespace emulator
