#include "board_claim.h"

#include "board_folder.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace d2xx {

namespace {

const char *const kClaimsFolder = "claims";
const char *const kClaimSuffix = ".claim";

// A serial read from a chip's EEPROM may hold any byte: the file is named by its hex form.
QString claimPath(const std::string &serial)
{
    const QString folder = runtimeFolder(QLatin1String(kClaimsFolder));
    if (folder.isEmpty())
        return QString();
    const QByteArray name = QByteArray(serial.data(), qsizetype(serial.size())).toHex();
    return folder + QLatin1Char('/') + QString::fromLatin1(name) + QLatin1String(kClaimSuffix);
}

flock wholeFile(short type)
{
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

} // namespace

BoardClaim::Result BoardClaim::take(const std::string &serial, std::unique_ptr<BoardClaim> &out)
{
    const QString file = claimPath(serial);
    if (file.isEmpty())
        return Result::Unavailable;
    // A link planted as the claim file is never followed.
    const int fd =
        ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Result::Unavailable;
    // Open-file-description locks conflict between two opens of one process too, so a second
    // handle on the same board is refused as a second program would be.
    flock lock = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        const int error = errno;
        ::close(fd);
        return error == EAGAIN || error == EACCES ? Result::HeldElsewhere : Result::Unavailable;
    }
    out.reset(new BoardClaim(fd));
    return Result::Taken;
}

BoardClaim::~BoardClaim()
{
    ::close(m_fd); // drops the lock
}

bool boardIsClaimed(const std::string &serial)
{
    const QString file = claimPath(serial);
    if (file.isEmpty())
        return false;
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false; // never claimed since the runtime folder was made
    flock lock = wholeFile(F_WRLCK);
    const bool claimed = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return claimed;
}

} // namespace d2xx
