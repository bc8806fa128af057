#pragma once
// The board's removal while vexora-cli holds it, noticed at once as the window notices it: USB
// removals (udev) and the emulated boards' folder restart one settling timer, after which the
// board is looked for in a fresh listing; when it is gone the session is told (boardGone), so
// that "status" is true at once and a held still ends instead of waiting for its next write.
// For the faces that hold the board as long as they run (the shell, serve), a lost board of the
// same serial that arrives again is opened again.

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

#include <memory>

namespace Session {
class PanelSession;
}
namespace hotplug {
class HotplugWatcher;
}

namespace Cli {

class BoardWatch : public QObject
{
    Q_OBJECT
  public:
    // A board listed again may still be starting up: the open is tried this often, this many times.
    static constexpr std::chrono::milliseconds kReopenRetry{250};
    static constexpr int kReopenTries = 8;

    BoardWatch(Session::PanelSession &session, QString serial, QObject *parent = nullptr);
    ~BoardWatch() override;

    // From now on a lost board of the serial that arrives again is opened again (its connection
    // mark, nothing on its panel, no settings), and the log says so. A link that timed out is left
    // alone: that board never left.
    void reopenWhenBack() { m_reopen = true; }

  private:
    void look();
    void tryReopen();
    bool lostHere() const;

    Session::PanelSession &m_session;
    QString m_serial;
    std::unique_ptr<hotplug::HotplugWatcher> m_watcher;
    QTimer m_settle;
    bool m_reopen = false;
    QTimer m_retry;
    int m_triesLeft = 0;
};

} // namespace Cli
