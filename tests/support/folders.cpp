/*
 * Two temporary folders keep a suite apart from the rest of the machine: one is announced through
 * the environment for the whole run, the other becomes the current folder between enter() and
 * leave().
 */
#include "folders.h"

#include "board_folder.h"

#include <QDir>
#include <QFile>

namespace testsupport {

bool RuntimeFolder::install()
{
    if (!m_dir.isValid()) {
        qWarning("cannot make the runtime folder: %s", qPrintable(m_dir.errorString()));
        return false;
    }
    if (!QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        qWarning("cannot make the runtime folder private");
        return false;
    }
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
    // Confirms that the board folder follows the new variable; otherwise tests could meet boards
    // outside this folder.
    if (!d2xx::boardFolder().startsWith(m_dir.path())) {
        qWarning("board folder %s is not under %s", qPrintable(d2xx::boardFolder()),
                 qPrintable(m_dir.path()));
        return false;
    }
    return true;
}

bool WorkFolder::enter()
{
    m_previous = QDir::currentPath();
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid()) {
        qWarning("cannot make the work folder: %s", qPrintable(m_dir->errorString()));
        return false;
    }
    if (!QDir::setCurrent(m_dir->path())) {
        qWarning("cannot enter the work folder %s", qPrintable(m_dir->path()));
        return false;
    }
    return true;
}

void WorkFolder::leave()
{
    // The old folder is made current first, so that the work folder is not in use when reset()
    // removes it.
    if (!m_previous.isEmpty())
        QDir::setCurrent(m_previous);
    m_previous.clear();
    m_dir.reset();
}

} // namespace testsupport
