#pragma once
// An emulated board inside the bench process: it claims a board serial, listens on that board's
// socket, answers the handshake, parses what arrives and stamps each complete video frame on a
// steady clock. The port manager reaches it through the ordinary socket back end.

#include <QString>

#include <ctime>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

class BenchBoard
{
  public:
    using Clock = std::chrono::steady_clock;

    ~BenchBoard();

    bool start(const QString &serial, QString *error);
    // Ends the receiver and joins it; safe to call twice.
    void stop();

    std::vector<Clock::time_point> frameTimes() const;
    long long framingErrors() const { return m_framingErrors.load(); }
    // Whether the receiver got real-time scheduling (see run()).
    bool realtime() const { return m_realtime.load(); }
    // CPU time used so far by the receiver thread, so the bench can leave it out of the host's figure.
    std::chrono::nanoseconds cpuTime() const;

  private:
    void run();

    int m_lockFd = -1;
    int m_listenFd = -1;
    QString m_socketPath;
    std::thread m_thread;
    clockid_t m_cpuClock{};
    bool m_haveCpuClock = false;
    std::atomic<bool> m_running{false};
    std::atomic<long long> m_framingErrors{0};
    std::atomic<bool> m_realtime{false};
    mutable std::mutex m_mutex;
    std::vector<Clock::time_point> m_frameTimes;
};
