#include "bench_board.h"

#include "board_folder.h"
#include "device_packet.h"
#include "packet_parser.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How often the receiver looks at its stop flag while nothing arrives.
constexpr int kPollMs = 100;
constexpr size_t kReadChunk = 1 << 20;

} // namespace

BenchBoard::~BenchBoard()
{
    stop();
}

bool BenchBoard::start(const QString &serial, QString *error)
{
    m_lockFd = d2xx::claimBoard(serial, error);
    if (m_lockFd < 0)
        return false;

    m_socketPath = d2xx::boardSocketPath(serial);
    m_listenFd = d2xx::listenOnBoard(serial, 1, error);
    if (m_listenFd < 0)
        return false;
    m_running = true;
    m_thread = std::thread([this] { run(); });
    m_haveCpuClock = pthread_getcpuclockid(m_thread.native_handle(), &m_cpuClock) == 0;
    return true;
}

void BenchBoard::stop()
{
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        ::unlink(QFile::encodeName(m_socketPath).constData());
    }
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}

std::vector<BenchBoard::Clock::time_point> BenchBoard::frameTimes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frameTimes;
}

std::chrono::nanoseconds BenchBoard::cpuTime() const
{
    timespec ts{};
    if (!m_haveCpuClock || !m_running.load() || clock_gettime(m_cpuClock, &ts) != 0)
        return std::chrono::nanoseconds(0);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

void BenchBoard::run()
{
    // A real board is its own hardware: the emulated one should not queue behind the host's decoder
    // threads for a core. Best effort; without the right it runs at normal priority.
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    m_realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;

    // A frame counts as received when the read that brought its last byte returned, not when
    // parsing it is done.
    Clock::time_point arrived;
    DevicePacket::PacketParser parser(
        [this, &arrived](const DevicePacket::ParsedPacket &p) {
            if (p.command != DevicePacket::VideoFrame)
                return;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_frameTimes.push_back(arrived);
        },
        [this](DevicePacket::FramingError, qsizetype) { ++m_framingErrors; });

    std::vector<char> buffer(kReadChunk);
    int conn = -1;
    while (m_running.load()) {
        pollfd p{conn >= 0 ? conn : m_listenFd, POLLIN, 0};
        const int n = ::poll(&p, 1, kPollMs);
        if (n <= 0)
            continue;
        if (conn < 0) {
            conn = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn >= 0 && ::send(conn, &d2xx::kBoardReady, 1, MSG_NOSIGNAL) != 1) {
                ::close(conn);
                conn = -1;
            }
            continue;
        }
        const ssize_t got = ::recv(conn, buffer.data(), buffer.size(), 0);
        if (got > 0) {
            arrived = Clock::now();
            parser.feed(buffer.data(), got);
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            parser.finish(); // the host closed the board; wait for the next connection
            ::close(conn);
            conn = -1;
        }
    }
    if (conn >= 0)
        ::close(conn);
}
