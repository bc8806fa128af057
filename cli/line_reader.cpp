#include "line_reader.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace Cli {

namespace {
constexpr int kChunk = 4096;
const char *const kTooLong = "the line is longer than %1 KiB and was not run";
const char *const kUnended =
    "the last line has no line end (its writer may have stopped halfway) and was not run";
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
    const auto refuseTooLong = [this] {
        emit lineRefused(QString::fromLatin1(kTooLong).arg(kMaxLine / 1024));
    };
    // Past kMaxLine the rest of the line is dropped as it comes, up to its line end.
    bool dropping = false;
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
        qsizetype start = 0;
        qsizetype end;
        while ((end = pending.indexOf('\n', start)) >= 0) {
            if (dropping || end - start > kMaxLine)
                refuseTooLong();
            else
                emitLine(pending.mid(start, end - start));
            dropping = false;
            start = end + 1;
        }
        pending.remove(0, start);
        if (pending.size() > kMaxLine) {
            dropping = true;
            pending.clear();
        }
    }
    if (m_running && dropping)
        refuseTooLong();
    else if (m_running && !pending.trimmed().isEmpty() && !pending.trimmed().startsWith('#'))
        emit lineRefused(QString::fromLatin1(kUnended));
    if (m_running)
        emit ended();
}

} // namespace Cli
