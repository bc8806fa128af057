// Emulated boards: each running emulator listens on a Unix stream socket in boardFolder(). Writes
// use poll + send(MSG_NOSIGNAL) against a deadline, so a closed or stalled peer gives a status,
// never a signal or a hang.

#include "backend.h"
#include "board_folder.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace d2xx {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kHandshakeTimeout{kBoardHandshakeTimeoutMs};
// How often a written packet is checked for having been read by the board.
constexpr int kDrainPollMs = 1;

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits for `events` on fd until the deadline; false on time-out. EINTR does not cut the wait short.
bool waitFor(int fd, short events, Clock::time_point deadline, short *revents)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, remainingMs(deadline));
        if (n > 0) {
            *revents = p.revents;
            return true;
        }
        if (n == 0 || (errno != EINTR))
            return false;
        if (Clock::now() >= deadline)
            return false;
    }
}

bool isSocket(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISSOCK(st.st_mode);
}

class SocketDevice : public Device
{
  public:
    explicit SocketDevice(int fd) : m_fd(fd) {}
    ~SocketDevice() override { SocketDevice::close(); }

    // The emulator takes the configuration as given; there is nothing to set on a socket.
    FT_STATUS resetDevice() override { return FT_OK; }
    FT_STATUS purge(ULONG) override { return FT_OK; }
    FT_STATUS setBitMode(UCHAR, UCHAR) override { return FT_OK; }
    FT_STATUS setUsbParameters(ULONG, ULONG) override { return FT_OK; }
    FT_STATUS setFlowControl(USHORT, UCHAR, UCHAR) override { return FT_OK; }
    FT_STATUS setTimeouts(ULONG, ULONG writeMs) override
    {
        m_writeTimeout = writeMs == 0 ? kDefaultWriteTimeout : std::chrono::milliseconds(writeMs);
        return FT_OK;
    }

    FT_STATUS write(const void *data, DWORD size, DWORD *written) override
    {
        *written = 0;
        if (m_fd < 0)
            return FT_INVALID_HANDLE;
        const char *bytes = static_cast<const char *>(data);
        const Clock::time_point deadline = Clock::now() + m_writeTimeout;
        DWORD sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(m_fd, bytes + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<DWORD>(n);
                *written = sent;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN ? FT_DEVICE_NOT_FOUND
                                                                                  : FT_IO_ERROR;
            short revents = 0;
            if (!waitFor(m_fd, POLLOUT, deadline, &revents))
                return FT_IO_ERROR; // the board stopped reading
            // On POLLHUP/POLLERR the next send reports why.
        }
        return waitUntilRead(deadline);
    }

    // The board has taken a packet once it has read all of it, not when the socket's buffer did:
    // a board that stopped reading is found out on the packet it did not take, however small.
    FT_STATUS waitUntilRead(Clock::time_point deadline)
    {
        for (;;) {
            int unread = 0;
            if (::ioctl(m_fd, SIOCOUTQ, &unread) != 0 || unread <= 0) {
                // A board that closed with the packet unread leaves a reset behind, and the
                // kernel has discarded the bytes; one that read it first leaves none.
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
                return error == 0 ? FT_OK : FT_DEVICE_NOT_FOUND;
            }
            if (Clock::now() >= deadline)
                return FT_IO_ERROR;
            pollfd p{m_fd, POLLRDHUP, 0};
            const int n = ::poll(&p, 1, std::min(remainingMs(deadline), kDrainPollMs));
            if (n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) &&
                ::ioctl(m_fd, SIOCOUTQ, &unread) == 0 && unread > 0)
                return FT_DEVICE_NOT_FOUND; // it stopped reading for good with the packet unread
        }
    }

    FT_STATUS close() override
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        return FT_OK;
    }

  private:
    int m_fd;
    std::chrono::milliseconds m_writeTimeout = kDefaultWriteTimeout;
};

// Connects to the board's socket and waits for its one handshake byte.
FT_STATUS connectBoard(const QString &serial, int *fdOut)
{
    sockaddr_un addr;
    if (!boardAddress(serial, &addr))
        return FT_DEVICE_NOT_FOUND; // the emulator could not have bound it either

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return FT_INSUFFICIENT_RESOURCES;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        const int error = errno;
        ::close(fd);
        // ENOENT or ECONNREFUSED: the emulator went away since the listing. EAGAIN: its queue of
        // pending connections is full, i.e. it is there but cannot take us.
        return error == ENOENT || error == ECONNREFUSED ? FT_DEVICE_NOT_FOUND : FT_DEVICE_NOT_OPENED;
    }

    const Clock::time_point deadline = Clock::now() + kHandshakeTimeout;
    char reply = 0;
    for (;;) {
        short revents = 0;
        if (!waitFor(fd, POLLIN, deadline, &revents))
            break;
        const ssize_t n = ::recv(fd, &reply, 1, MSG_DONTWAIT);
        if (n == 1 || n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            break;
    }
    if (reply != kBoardReady) {
        ::close(fd); // busy with another program, or no answer
        return FT_DEVICE_NOT_OPENED;
    }
    *fdOut = fd;
    return FT_OK;
}

class SocketBackend : public Backend
{
  public:
    // A board folder that cannot be used is said on standard error once, not at every listing.
    void tellOnce(const QString &error)
    {
        std::lock_guard<std::mutex> lock(m_toldMutex);
        if (error == m_told)
            return;
        m_told = error;
        qWarning("%s", qPrintable(error));
    }

    FT_STATUS enumerate(std::vector<DeviceInfo> &out) override
    {
        out.clear();
        QString error;
        const QString path = boardFolder(&error);
        if (path.isEmpty()) {
            tellOnce(error);
            return FT_OK; // no emulated boards, and the USB boards still listed
        }
        const QDir folder(path);
        QStringList names = folder.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &name : names) {
            if (!isValidBoardSerial(name) || !isSocket(folder.filePath(name)) || !boardIsLive(name))
                continue;
            DeviceInfo info;
            info.serial = name.toStdString();
            info.description = kEmulatedBoardDescription;
            info.type = FT_DEVICE_232H;
            out.push_back(std::move(info));
        }
        return FT_OK;
    }

    FT_STATUS open(const std::string &serial, std::unique_ptr<Device> &out) override
    {
        const QString name = QString::fromStdString(serial);
        // Only names the emulator could have claimed: a serial never turns into another path.
        if (!isValidBoardSerial(name) || !boardIsLive(name) || !isSocket(boardSocketPath(name)))
            return FT_DEVICE_NOT_FOUND;
        int fd = -1;
        const FT_STATUS status = connectBoard(name, &fd);
        if (status != FT_OK)
            return status;
        out = std::make_unique<SocketDevice>(fd);
        return FT_OK;
    }

  private:
    std::mutex m_toldMutex;
    QString m_told;
};

} // namespace

std::shared_ptr<Backend> makeSocketBackend()
{
    return std::make_shared<SocketBackend>();
}

} // namespace d2xx
