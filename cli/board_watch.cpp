#include "board_watch.h"

#include "hotplug_watcher.h"
#include "panel_session.h"
#include "port_manager.h"

#include <chrono>

namespace Cli {

namespace {
// A burst of device events gives one listing, as in the window.
constexpr std::chrono::milliseconds kSettleTime{500};
const char *const kUnplugged = "the board %1 was unplugged";
} // namespace

BoardWatch::BoardWatch(Session::PanelSession &session, QString serial, QObject *parent)
    : QObject(parent), m_session(session), m_serial(std::move(serial)),
      m_watcher(
          std::make_unique<hotplug::HotplugWatcher>(hotplug::makeUdevMonitor(), PortManager::boardFolder()))
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleTime);
    connect(&m_settle, &QTimer::timeout, this, &BoardWatch::look);
    connect(m_watcher.get(), &hotplug::HotplugWatcher::deviceRemoved, this, [this] { m_settle.start(); });
}

BoardWatch::~BoardWatch() = default;

void BoardWatch::look()
{
    if (!m_session.link().isOpen())
        return;
    if (!PortManager::instance()->listDevices().contains(m_serial))
        m_session.boardGone(QString::fromLatin1(kUnplugged).arg(m_serial));
}

} // namespace Cli
