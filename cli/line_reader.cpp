#include "line_reader.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace Cli {

namespace {
constexpr int kChunk = 4096;
// A line longer than this is cut into pieces rather than held without bound.
constexpr qsizetype kMaxLine = 1 << 20;
} // namespace

LineReader::LineReader(int fd, QObject *parent) : QObject(parent), m_fd(fd)
{
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        m_wake[0] = m_wake[1] = -1;
}

LineReader::~LineReader()
{
    stop();
    if (m_wake[0] >= 0) {
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }
}

void LineReader::start()
{
    if (m_running.exchange(true))
        return;
    m_thread = std::thread([this] { run(); });
}

void LineReader::stop()
{
    m_running = false;
    if (m_wake[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &byte, 1);
    }
    if (m_thread.joinable())
        m_thread.join();
}

void LineReader::run()
{
    QByteArray pending;
    auto emitLine = [&](QByteArray line) {
        if (line.endsWith('\r'))
            line.chop(1);
        emit lineRead(QString::fromUtf8(line));
    };
    char buffer[kChunk];
    while (m_running) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int n = ::poll(fds, m_wake[0] >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (fds[1].revents & POLLIN))
            break;
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            break;
        pending.append(buffer, got);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            emitLine(pending.left(end));
            pending.remove(0, end + 1);
        }
        if (pending.size() > kMaxLine) {
            emitLine(pending);
            pending.clear();
        }
    }
    if (m_running && !pending.isEmpty())
        emitLine(pending);
    if (m_running)
        emit ended();
}

} // namespace Cli
