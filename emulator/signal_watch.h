#pragma once
// SIGINT and SIGTERM end the event loop instead of the process, so that the emulator removes its
// socket and lock file on the way out.

#include <QObject>

class QSocketNotifier;

namespace emulator {

class SignalWatch : public QObject
{
    Q_OBJECT
  public:
    explicit SignalWatch(QObject *parent = nullptr);
    ~SignalWatch() override;
    bool isActive() const { return m_notifier != nullptr; }

  signals:
    void quitRequested(int signal);

  private:
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace emulator
