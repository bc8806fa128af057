#include "board_server.h"

#include <board_folder.h>

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace emulator {

namespace {

using namespace std::chrono_literals;

constexpr qsizetype kReadChunk = 256 * 1024;
// Bytes taken per wake-up before the event loop gets its turn again (window, signals).
constexpr qsizetype kReadPerWakeUp = 4 * 1024 * 1024;
constexpr int kListenBacklog = 4;
constexpr auto kSlowTick = 10ms;
// A slow link never bursts more than this much of its rate after a quiet spell.
constexpr double kSlowBurstSeconds = 0.1;
// How often a connection that is not being read is checked for a writer that went away.
constexpr auto kHangUpCheck = 100ms;

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

void sendByte(int fd, char byte)
{
    // A fresh connection has room for one byte; never block or raise SIGPIPE for it.
    [[maybe_unused]] const auto n = ::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

} // namespace

BoardServer::BoardServer(const Options &options, QObject *parent)
    : QObject(parent), m_options(options), m_start(std::chrono::steady_clock::now()),
      m_readBuffer(size_t(kReadChunk))
{
    m_session.setEventSink([this](const SessionEvent &e) {
        m_recorder.addEvent(e);
        // The sink runs after the packet changed the panel: its frame is this one.
        if (m_snapshotStills && !e.error && e.command == DevicePacket::StillFrame) {
            QString why;
            if (m_snapshots.save(m_session.panel().frame, &why).isEmpty())
                emit notice(why);
        }
        if (m_options.headless) {
            m_stdoutLines += headlessLine(e);
            m_stdoutLines += '\n';
        }
    });
    m_session.setBytesSink([this](const char *data, qsizetype size) { m_recorder.addBytes(data, size); });
    if (m_options.fault.kind == Fault::DisconnectAfter)
        m_session.setPacketLimit(m_options.fault.packets);
}

BoardServer::~BoardServer()
{
    if (m_client >= 0)
        closeClient(QStringLiteral("the emulator is closing"));
    flushOutput();
    stopListening();
}

qint64 BoardServer::nowUs() const
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_start)
        .count();
}

bool BoardServer::start(QString *error)
{
    const int lock = d2xx::claimBoard(m_options.serial, error);
    if (lock < 0)
        return false;
    m_lockFd = lock;
    m_lockPath = d2xx::boardLockPath(m_options.serial);
    m_socketPath = d2xx::boardSocketPath(m_options.serial);

    m_listenFd = d2xx::listenOnBoard(m_options.serial, kListenBacklog, error);
    if (m_listenFd < 0) {
        stopListening();
        return false;
    }

    if (!m_options.recordDir.isEmpty() && !m_recorder.open(m_options.recordDir, error)) {
        stopListening();
        return false;
    }
    m_snapshotStills = !m_options.snapshotDir.isEmpty();
    if (m_snapshotStills && !m_snapshots.open(m_options.snapshotDir, error)) {
        stopListening();
        return false;
    }

    m_acceptNotifier = new QSocketNotifier(m_listenFd, QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, [this] { acceptPending(); });
    return true;
}

QString BoardServer::saveSnapshot(QString *error)
{
    if (!m_snapshots.isOpen() && !m_snapshots.open(QDir::currentPath(), error))
        return QString();
    return m_snapshots.save(m_session.panel().frame, error);
}

void BoardServer::stopListening()
{
    delete m_acceptNotifier;
    m_acceptNotifier = nullptr;
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        ::unlink(QFile::encodeName(m_socketPath).constData());
    }
    if (m_lockFd >= 0) {
        // Unlinked while still held, so no other emulator can take a lock on a file that is going.
        ::unlink(QFile::encodeName(m_lockPath).constData());
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}

void BoardServer::acceptPending()
{
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            return; // EAGAIN, or a connection that vanished before we took it
        }
        if (m_client >= 0) {
            sendByte(fd, d2xx::kBoardBusy);
            ::close(fd);
            ++m_refused;
            emit notice(QStringLiteral("refused a second connection: the board is busy"));
            continue;
        }
        m_client = fd;
        ++m_connections;
        m_connectionBytes = 0;
        m_session.beginStream();
        sendByte(fd, d2xx::kBoardReady);
        emit notice(QStringLiteral("connection %1 accepted").arg(m_connections));
        emit connectionChanged(true);

        switch (m_options.fault.kind) {
        case Fault::None:
        case Fault::DisconnectAfter:
            if (m_session.limitReached()) {
                closeClient(QStringLiteral("disconnect-after:0"));
                break;
            }
            m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            connect(m_readNotifier, &QSocketNotifier::activated, this,
                    [this] { readClient(kReadPerWakeUp); });
            break;
        case Fault::Slow:
            m_slowBudget = 0;
            m_lastSlowTick = std::chrono::steady_clock::now();
            m_slowTimer = new QTimer(this);
            m_slowTimer->setTimerType(Qt::PreciseTimer);
            connect(m_slowTimer, &QTimer::timeout, this, [this] { slowTick(); });
            m_slowTimer->start(kSlowTick);
            break;
        case Fault::Stall:
            // Never read; only notice when the writer gives up, so the next one can connect.
            m_hangUpTimer = new QTimer(this);
            connect(m_hangUpTimer, &QTimer::timeout, this, [this] { checkHangUp(); });
            m_hangUpTimer->start(kHangUpCheck);
            break;
        }
    }
}

void BoardServer::readClient(qsizetype budget)
{
    while (m_client >= 0 && budget > 0) {
        const qsizetype want = std::min<qsizetype>(budget, kReadChunk);
        const ssize_t n = ::recv(m_client, m_readBuffer.data(), size_t(want), 0);
        if (n > 0) {
            budget -= n;
            deliver(m_readBuffer.data(), n);
            continue;
        }
        if (n == 0) {
            closeClient(QStringLiteral("the writer closed the connection"));
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            closeClient(QStringLiteral("read failed: %1").arg(errnoText()));
        break;
    }
    flushOutput();
}

void BoardServer::takePending()
{
    if (m_options.fault.kind == Fault::None || m_options.fault.kind == Fault::DisconnectAfter)
        readClient(kReadPerWakeUp);
}

void BoardServer::deliver(const char *data, qsizetype size)
{
    const qsizetype taken = m_session.feed(data, size, nowUs());
    m_connectionBytes += quint64(taken);
    if (m_session.limitReached())
        closeClient(QStringLiteral("disconnect-after:%1 reached").arg(m_options.fault.packets));
}

void BoardServer::slowTick()
{
    const auto now = std::chrono::steady_clock::now();
    const double rate = double(m_options.fault.bytesPerSecond);
    m_slowBudget += rate * std::chrono::duration<double>(now - m_lastSlowTick).count();
    m_slowBudget = std::min(m_slowBudget, std::max(1.0, rate * kSlowBurstSeconds));
    m_lastSlowTick = now;
    const auto whole = qsizetype(m_slowBudget);
    if (whole < 1) {
        checkHangUp();
        return;
    }
    const quint64 before = m_connectionBytes;
    readClient(whole);
    m_slowBudget -= double(m_connectionBytes - before);
    if (m_connectionBytes == before)
        m_slowBudget = std::min(m_slowBudget, 1.0); // nothing waiting: no credit for idle time
}

void BoardServer::checkHangUp()
{
    if (m_client < 0)
        return;
    pollfd p = {m_client, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
        closeClient(QStringLiteral("the writer closed the connection"));
}

void BoardServer::closeClient(const QString &why)
{
    if (m_client < 0)
        return;
    // This may run inside the notifier's or the timer's own signal: let the loop delete them.
    if (m_readNotifier) {
        m_readNotifier->setEnabled(false);
        m_readNotifier->deleteLater();
        m_readNotifier = nullptr;
    }
    for (QTimer **timer : {&m_slowTimer, &m_hangUpTimer}) {
        if (*timer) {
            (*timer)->stop();
            (*timer)->deleteLater();
            *timer = nullptr;
        }
    }
    ::shutdown(m_client, SHUT_RDWR);
    ::close(m_client);
    m_client = -1;
    m_session.endStream(nowUs());
    flushOutput();
    emit notice(QStringLiteral("connection %1 closed after %2 bytes: %3")
                    .arg(m_connections)
                    .arg(m_connectionBytes)
                    .arg(why));
    emit connectionChanged(false);
}

void BoardServer::flushOutput()
{
    if (!m_recorder.flush() && !m_recordFailureReported) {
        m_recordFailureReported = true;
        emit notice(m_recorder.failure());
    }
    if (!m_stdoutLines.isEmpty()) {
        std::fwrite(m_stdoutLines.constData(), 1, size_t(m_stdoutLines.size()), stdout);
        std::fflush(stdout);
        m_stdoutLines.clear();
    }
}

} // namespace emulator
