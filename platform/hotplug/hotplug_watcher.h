#pragma once
// USB arrival and removal on Linux: a USB device monitor (libudev in the program, anything with a
// readable file descriptor in tests) and the entries of a folder whose appearing and vanishing
// entries count as devices plugged in and out (the emulated boards).

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QSocketNotifier;

namespace hotplug {

enum class UsbAction
{
    Added,
    Removed,
    Other, // bind, unbind, change, ...: no device came or went
};

// Maps a udev action name ("add", "remove", ...) onto what the watcher reacts to; null is Other.
UsbAction actionFromUdev(const char *action);

// A source of USB device events. fd() becomes readable when events are pending; receive() hands
// out the next pending event without blocking, or nothing when none is left.
class UsbMonitor
{
  public:
    virtual ~UsbMonitor() = default;
    virtual int fd() const = 0;
    virtual std::optional<UsbAction> receive() = 0;
};

// The libudev monitor on the "udev" source, filtered to subsystem usb, device type usb_device.
// Null when udev cannot be reached (the caller then simply gets no USB events).
std::unique_ptr<UsbMonitor> makeUdevMonitor();

class HotplugWatcher : public QObject
{
    Q_OBJECT
  public:
    // Either source may be absent: a null monitor, an empty or missing folder.
    HotplugWatcher(std::unique_ptr<UsbMonitor> monitor, const QString &folder, QObject *parent = nullptr);
    ~HotplugWatcher() override;

    bool watchesUsb() const { return m_monitor != nullptr; }
    bool watchesFolder() const;

  signals:
    void deviceArrived();
    void deviceRemoved();

  private:
    void readMonitor();
    void readFolderEvents();

    std::unique_ptr<UsbMonitor> m_monitor;
    QSocketNotifier *m_notifier = nullptr;
    // inotify on the folder: entries coming and going, and files closed after writing, which is how
    // a killed board's lock file shows that its owner is gone.
    int m_folderFd = -1;
    QSocketNotifier *m_folderNotifier = nullptr;
};

} // namespace hotplug
