#pragma once
// Standard input as lines, read on a thread of its own so that the event loop (playback, timers,
// Ctrl+C) runs while a script thinks. The thread waits in poll() on standard input and on a wake-up
// pipe, so stop() ends it at once; the destructor stops and joins it.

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

  signals:
    // Queued to the owner's thread, one per line, without its line end.
    void lineRead(QString line);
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
