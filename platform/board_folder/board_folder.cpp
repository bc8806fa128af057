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
const char *const kRuntimeSubfolder = "/vexora";
const char *const kFolderName = "boards";
constexpr mode_t kFolderMode = 0700;
const char *const kMeterFolderName = "meters";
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

namespace {

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A Unix socket address for `socketPath`; false for an empty path or one too long for it.
bool addressOf(const QString &socketPath, sockaddr_un *addr)
{
    const QByteArray path = QFile::encodeName(socketPath);
    *addr = sockaddr_un{};
    addr->sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof addr->sun_path)
        return false;
    std::memcpy(addr->sun_path, path.constData(), size_t(path.size()));
    return true;
}

int listenOn(const QString &socketPath, int backlog, QString *error)
{
    sockaddr_un addr;
    if (!addressOf(socketPath, &addr)) {
        if (error)
            *error = socketPath.isEmpty()
                         ? QStringLiteral("the runtime folder cannot be used")
                         : QStringLiteral("the socket path %1 is too long for a Unix socket").arg(socketPath);
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(fd, backlog) != 0) {
        if (error)
            *error = QStringLiteral("cannot listen on %1: %2").arg(socketPath, errnoText());
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// One folder of ours, made when missing. It is used only when it is a real folder (no link) of
// this user that nobody else may write: without XDG_RUNTIME_DIR it lies in the shared temporary
// folder, where another user may have made it first. Ours are kept 0700 whatever the umask.
bool ownFolder(const QString &path, QString *error)
{
    const QByteArray native = QFile::encodeName(path);
    const auto refuse = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("the folder %1 cannot be used: %2").arg(path, why);
        return false;
    };
    if (::mkdir(native.constData(), kFolderMode) != 0 && errno != EEXIST)
        return refuse(errnoText());
    struct stat st;
    if (::lstat(native.constData(), &st) != 0)
        return refuse(errnoText());
    if (!S_ISDIR(st.st_mode))
        return refuse(QStringLiteral("it is not a folder (a link or a file stands there)"));
    if (st.st_uid != ::geteuid())
        return refuse(QStringLiteral("it belongs to another user (uid %1); remove it, or set XDG_RUNTIME_DIR "
                                     "to a folder of your own")
                          .arg(st.st_uid));
    if ((st.st_mode & 07777) != kFolderMode && ::chmod(native.constData(), kFolderMode) != 0)
        return refuse(errnoText());
    return true;
}

} // namespace

QString runtimeFolder(const QString &name, QString *error)
{
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = QDir::tempPath();
    const QString ours = runtime + QLatin1String(kRuntimeSubfolder);
    const QString path = ours + QLatin1Char('/') + name;
    if (!ownFolder(ours, error) || !ownFolder(path, error))
        return QString();
    return path;
}

QString boardFolder(QString *error)
{
    return runtimeFolder(QLatin1String(kFolderName), error);
}

QString boardSocketPath(const QString &serial)
{
    const QString folder = boardFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + serial;
}

QString boardLockPath(const QString &serial)
{
    const QString socket = boardSocketPath(serial);
    return socket.isEmpty() ? QString() : socket + QLatin1String(".lock");
}

bool boardIsLive(const QString &serial)
{
    const QString path = boardLockPath(serial);
    if (path.isEmpty())
        return false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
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
    const QString folder = boardFolder(error);
    if (folder.isEmpty())
        return -1;
    const QByteArray lockPath = QFile::encodeName(boardLockPath(serial));
    // A link planted as the lock file is never followed.
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error)
            *error =
                QStringLiteral("cannot create %1: %2").arg(QString::fromLocal8Bit(lockPath), errnoText());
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
    return addressOf(boardSocketPath(serial), addr);
}

int listenOnBoard(const QString &serial, int backlog, QString *error)
{
    return listenOn(boardSocketPath(serial), backlog, error);
}

QString meterSocketPath(const QString &serial)
{
    const QString folder = runtimeFolder(QLatin1String(kMeterFolderName));
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + serial;
}

bool meterAddress(const QString &serial, sockaddr_un *addr)
{
    return isValidBoardSerial(serial) && addressOf(meterSocketPath(serial), addr);
}

int listenOnMeter(const QString &serial, int backlog, QString *error)
{
    const QString path = meterSocketPath(serial);
    if (!path.isEmpty())
        ::unlink(QFile::encodeName(path).constData());
    return listenOn(path, backlog, error);
}

} // namespace d2xx
