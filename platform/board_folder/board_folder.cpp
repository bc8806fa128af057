#include "board_folder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace d2xx {

namespace {
// Everything of ours in the runtime folder lives under this one.
const char *const kRuntimeSubfolder = "/vexora/";
const char *const kFolderName = "boards";
} // namespace

bool isValidBoardSerial(const QString &serial)
{
    if (serial.isEmpty() || serial.size() > kMaxBoardSerialLength)
        return false;
    return std::all_of(serial.begin(), serial.end(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
               (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') ||
               c == QLatin1Char('_');
    });
}

QString runtimeFolder(const QString &name)
{
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = QDir::tempPath();
    const QString path = runtime + QLatin1String(kRuntimeSubfolder) + name;
    if (!QDir(path).exists()) {
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), 0700);
    }
    return path;
}

QString boardFolder()
{
    return runtimeFolder(QLatin1String(kFolderName));
}

QString boardSocketPath(const QString &serial)
{
    return boardFolder() + QLatin1Char('/') + serial;
}

QString boardLockPath(const QString &serial)
{
    return boardSocketPath(serial) + QLatin1String(".lock");
}

bool boardIsLive(const QString &serial)
{
    const int fd = ::open(QFile::encodeName(boardLockPath(serial)).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // If we can take the lock, nobody holds it: the emulator is gone.
    const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    return !free;
}

int claimBoard(const QString &serial, QString *error)
{
    if (!isValidBoardSerial(serial)) {
        if (error)
            *error = QStringLiteral("invalid serial number \"%1\": use 1 to %2 letters, digits, '-' or '_'")
                         .arg(serial)
                         .arg(kMaxBoardSerialLength);
        return -1;
    }
    const QByteArray lockPath = QFile::encodeName(boardLockPath(serial));
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("cannot create %1: %2")
                         .arg(QString::fromLocal8Bit(lockPath), QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (error)
            *error = QStringLiteral("an emulator with serial %1 is already running").arg(serial);
        ::close(fd);
        return -1;
    }
    ::unlink(QFile::encodeName(boardSocketPath(serial)).constData());
    return fd;
}

bool boardAddress(const QString &serial, sockaddr_un *addr)
{
    const QByteArray path = QFile::encodeName(boardSocketPath(serial));
    *addr = sockaddr_un{};
    addr->sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof addr->sun_path)
        return false;
    std::memcpy(addr->sun_path, path.constData(), size_t(path.size()));
    return true;
}

int listenOnBoard(const QString &serial, int backlog, QString *error)
{
    sockaddr_un addr;
    if (!boardAddress(serial, &addr)) {
        if (error)
            *error = QStringLiteral("the socket path %1 is too long for a Unix socket")
                         .arg(boardSocketPath(serial));
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(fd, backlog) != 0) {
        if (error)
            *error = QStringLiteral("cannot listen on %1: %2")
                         .arg(boardSocketPath(serial), QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace d2xx
