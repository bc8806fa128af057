#pragma once
// SIGINT and SIGTERM end the event loop instead of the process, so that a program tears down as
// it does on a normal exit: the tool saves its settings and closes its board, the emulator removes
// its socket and lock file.

#include <QObject>

class QSocketNotifier;

namespace platform {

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

} // namespace platform
