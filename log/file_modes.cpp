#include "file_modes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace FileModes {

bool makeFolder(const QString &path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).absolutePath();
    if (parent != clean && !makeFolder(parent))
        return false;
    // mkdir takes the umask off; the mode is set again after it.
    return QDir().mkdir(clean) && QFile::setPermissions(clean, kFolder);
}

} // namespace FileModes
