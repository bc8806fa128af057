#pragma once
// The board's removal while vexora-cli holds it, noticed at once as the window notices it: USB
// removals (udev) and the emulated boards' folder restart one settling timer, after which the
// board is looked for in a fresh listing; when it is gone the session is told (boardGone), so
// that "status" is true at once and a held still ends instead of waiting for its next write.

#include <QObject>
#include <QString>
#include <QTimer>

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
    BoardWatch(Session::PanelSession &session, QString serial, QObject *parent = nullptr);
    ~BoardWatch() override;

  private:
    void look();

    Session::PanelSession &m_session;
    QString m_serial;
    std::unique_ptr<hotplug::HotplugWatcher> m_watcher;
    QTimer m_settle;
};

} // namespace Cli
