#include "hotplug_watcher.h"

#include <QDir>
#include <QFileSystemWatcher>
#include <QSocketNotifier>

#include <cstring>

namespace hotplug {

namespace {
// Events handled per wake-up, so a flood of udev messages cannot starve the event loop; the
// notifier fires again for the rest.
constexpr int kMaxEventsPerRead = 64;
} // namespace

UsbAction actionFromUdev(const char *action)
{
    if (!action)
        return UsbAction::Other;
    if (std::strcmp(action, "add") == 0)
        return UsbAction::Added;
    if (std::strcmp(action, "remove") == 0)
        return UsbAction::Removed;
    return UsbAction::Other;
}

HotplugWatcher::HotplugWatcher(std::unique_ptr<UsbMonitor> monitor, const QString &folder, QObject *parent)
    : QObject(parent), m_monitor(std::move(monitor)), m_folder(folder)
{
    if (m_monitor && m_monitor->fd() >= 0) {
        m_notifier = new QSocketNotifier(m_monitor->fd(), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &HotplugWatcher::readMonitor);
    } else {
        m_monitor.reset();
    }

    if (!m_folder.isEmpty() && QDir(m_folder).exists()) {
        m_folderWatcher = new QFileSystemWatcher(this);
        if (m_folderWatcher->addPath(m_folder)) {
            m_entries = folderEntries();
            connect(m_folderWatcher, &QFileSystemWatcher::directoryChanged, this,
                    &HotplugWatcher::folderChanged);
        } else {
            delete m_folderWatcher;
            m_folderWatcher = nullptr;
        }
    }
}

HotplugWatcher::~HotplugWatcher() = default;

bool HotplugWatcher::watchesFolder() const
{
    return m_folderWatcher != nullptr;
}

void HotplugWatcher::readMonitor()
{
    for (int i = 0; i < kMaxEventsPerRead; ++i) {
        const std::optional<UsbAction> action = m_monitor->receive();
        if (!action)
            return;
        if (*action == UsbAction::Added)
            emit deviceArrived();
        else if (*action == UsbAction::Removed)
            emit deviceRemoved();
    }
}

void HotplugWatcher::folderChanged()
{
    const QSet<QString> now = folderEntries();
    const bool removed = !(m_entries - now).isEmpty();
    // Same names after a change: a board replaced a stale socket of its serial, which is an arrival.
    const bool arrived = !(now - m_entries).isEmpty() || (!removed && now == m_entries);
    m_entries = now;
    if (arrived)
        emit deviceArrived();
    if (removed)
        emit deviceRemoved();
}

QSet<QString> HotplugWatcher::folderEntries() const
{
    // Boards are sockets: QDir counts them as system entries, so System must be asked for.
    const QStringList names =
        QDir(m_folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    return QSet<QString>(names.cbegin(), names.cend());
}

} // namespace hotplug
