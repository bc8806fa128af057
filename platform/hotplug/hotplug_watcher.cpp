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
constexpr uint32_t kArrivalEvents = IN_CREATE | IN_MOVED_TO;
constexpr uint32_t kRemovalEvents =
    IN_DELETE | IN_MOVED_FROM | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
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
    : QObject(parent), m_monitor(std::move(monitor))
{
    if (m_monitor && m_monitor->fd() >= 0) {
        m_notifier = new QSocketNotifier(m_monitor->fd(), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &HotplugWatcher::readMonitor);
    } else {
        m_monitor.reset();
    }

    if (!folder.isEmpty() && QDir(folder).exists()) {
        m_folderFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_folderFd >= 0 && ::inotify_add_watch(m_folderFd, QFile::encodeName(folder).constData(),
                                                   kArrivalEvents | kRemovalEvents) >= 0) {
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
    // Everything pending is read at once: a burst of changes gives at most one signal of each kind.
    alignas(inotify_event) char buffer[4096];
    uint32_t seen = 0;
    for (;;) {
        const ssize_t n = ::read(m_folderFd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            seen |= event->mask;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    // A board's socket appears; or it goes, or its lock file is closed after writing: a killed
    // board leaves its socket behind, but the kernel closes its lock. A board that rebinds a
    // stale socket of its serial gives both.
    if (seen & kArrivalEvents)
        emit deviceArrived();
    if (seen & kRemovalEvents)
        emit deviceRemoved();
}

} // namespace hotplug
