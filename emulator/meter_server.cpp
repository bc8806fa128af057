#include "meter_server.h"

#include <board_folder.h>

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace emulator {

namespace {

constexpr int kMeterBacklog = 8;

void printError(const QString &text)
{
    std::fprintf(stderr, "vexora-emulator: %s\n", text.toLocal8Bit().constData());
}

} // namespace

MeterServer::MeterServer(QString serial, Reply reply, QObject *parent)
    : QObject(parent), m_serial(std::move(serial)), m_reply(std::move(reply))
{
}

MeterServer::~MeterServer()
{
    if (m_listenFd >= 0) {
        delete m_notifier;
        ::close(m_listenFd);
        ::unlink(QFile::encodeName(d2xx::meterSocketPath(m_serial)).constData());
    }
}

bool MeterServer::start(QString *error)
{
    m_listenFd = d2xx::listenOnMeter(m_serial, kMeterBacklog, error);
    if (m_listenFd < 0)
        return false;
    m_notifier = new QSocketNotifier(m_listenFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { acceptPending(); });
    return true;
}

void MeterServer::acceptPending()
{
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            return; // EAGAIN: none left
        }
        const QByteArray line = m_reply();
        // One short line into a fresh socket's buffer: it fits; never block or raise SIGPIPE.
        [[maybe_unused]] const auto n = ::send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL);
        ::close(fd);
        ++m_readings;
        emit served(line);
    }
}

int readMeter(const QString &serial)
{
    sockaddr_un addr;
    if (!d2xx::boardIsLive(serial) || !d2xx::meterAddress(serial, &addr)) {
        printError(QStringLiteral("no emulator with serial %1 is running").arg(serial));
        return 1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        printError(QStringLiteral("the emulator %1 has no meter: %2")
                       .arg(serial, QString::fromLocal8Bit(std::strerror(errno))));
        if (fd >= 0)
            ::close(fd);
        return 1;
    }
    QByteArray reply;
    char buffer[512];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(kMeterReplyTimeout.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        reply.append(buffer, n);
    }
    ::close(fd);
    if (!reply.endsWith('\n')) {
        printError(QStringLiteral("the emulator %1 gave no reading").arg(serial));
        return 1;
    }
    std::fwrite(reply.constData(), 1, size_t(reply.size()), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace emulator
