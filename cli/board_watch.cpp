#include "board_watch.h"

#include "hotplug_watcher.h"
#include "log_manager.h"
#include "panel_session.h"
#include "port_manager.h"

#include <chrono>

namespace Cli {

namespace {
// A burst of device events gives one listing, as in the window.
constexpr std::chrono::milliseconds kSettleTime{500};
const char *const kUnplugged = "the board %1 was unplugged";
const char *const kBack = "board %1 is back: opened again";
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
    connect(m_watcher.get(), &hotplug::HotplugWatcher::deviceArrived, this, [this] {
        if (m_reopen && lostHere())
            m_settle.start();
    });
    m_retry.setSingleShot(true);
    m_retry.setInterval(kReopenRetry);
    connect(&m_retry, &QTimer::timeout, this, &BoardWatch::tryReopen);
}

BoardWatch::~BoardWatch() = default;

bool BoardWatch::lostHere() const
{
    const Session::LinkState &link = m_session.link();
    return link.kind == Session::LinkState::Kind::Lost && link.serial == m_serial;
}

void BoardWatch::look()
{
    if (m_session.link().isOpen()) {
        if (!PortManager::instance()->listDevices().contains(m_serial))
            m_session.boardGone(QString::fromLatin1(kUnplugged).arg(m_serial));
        return;
    }
    if (m_reopen && lostHere()) {
        m_triesLeft = kReopenTries;
        tryReopen();
    }
}

void BoardWatch::tryReopen()
{
    // Another board's arrival, or one that left again meanwhile: nothing to open.
    if (!lostHere() || !PortManager::instance()->listDevices().contains(m_serial))
        return;
    if (m_session.open(m_serial).taken()) {
        LogManager::instance()->addLog(QString::fromLatin1(kBack).arg(m_serial));
        return;
    }
    if (--m_triesLeft > 0)
        m_retry.start();
}

} // namespace Cli
