#pragma once
// Standard input as lines, read on a thread of its own so that the event loop (playback, timers,
// Ctrl+C) runs while a script thinks. The thread waits in poll() on standard input and on a wake-up
// pipe, so stop() ends it at once; the destructor stops and joins it. Only whole lines are given:
// what is not a whole line of sensible length is refused in its place, never cut into commands.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <thread>

namespace Cli {

class LineReader : public QObject
{
    Q_OBJECT
  public:
    explicit LineReader(int fd, QObject *parent = nullptr);
    ~LineReader() override;

    void start();
    void stop();

    // A line is a command only up to this many bytes; a longer one is refused whole.
    static constexpr qsizetype kMaxLine = 64 * 1024;

  signals:
    // Queued to the owner's thread, one per line, without its line end.
    void lineRead(QString line);
    // In a line's place, a line that is not to be run: longer than kMaxLine (nothing of it is kept),
    // or the last one, which ended without its line end (its writer may have died halfway).
    void lineRefused(QString why);
    // Standard input ended (or failed); sent once, after the last line.
    void ended();

  private:
    void run();

    int m_fd;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

} // namespace Cli
