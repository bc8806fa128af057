#include "hotplug_watcher.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace hotplug {

namespace {
// Events handled per wake-up, so a flood of udev messages cannot starve the event loop; the
// notifier fires again for the rest.
constexpr int kMaxEventsPerRead = 64;
constexpr uint32_t kFolderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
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
        m_folderFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_folderFd >= 0 &&
            ::inotify_add_watch(m_folderFd, QFile::encodeName(m_folder).constData(), kFolderEvents) >= 0) {
            m_entries = folderEntries();
            m_folderNotifier = new QSocketNotifier(m_folderFd, QSocketNotifier::Read, this);
            connect(m_folderNotifier, &QSocketNotifier::activated, this, &HotplugWatcher::readFolderEvents);
        } else if (m_folderFd >= 0) {
            ::close(m_folderFd);
            m_folderFd = -1;
        }
    }
}

HotplugWatcher::~HotplugWatcher()
{
    delete m_folderNotifier;
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

bool HotplugWatcher::watchesFolder() const
{
    return m_folderFd >= 0;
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

void HotplugWatcher::readFolderEvents()
{
    // Everything pending is read at once: a burst of changes gives one look at the folder.
    alignas(inotify_event) char buffer[4096];
    bool fileClosed = false;
    bool any = false;
    for (;;) {
        const ssize_t n = ::read(m_folderFd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        any = true;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            fileClosed = fileClosed || (event->mask & IN_CLOSE_WRITE);
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    if (any)
        folderChanged(fileClosed);
}

void HotplugWatcher::folderChanged(bool fileClosed)
{
    const QSet<QString> now = folderEntries();
    // A file closed after writing: a board that held its lock file is gone, even if its socket
    // stays behind.
    const bool removed = !(m_entries - now).isEmpty() || fileClosed;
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
