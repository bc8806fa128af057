// The libudev side of the hot-plug watcher.

#include "hotplug_watcher.h"

#include <QDebug>

#include <fcntl.h>
#include <libudev.h>

namespace hotplug {

namespace {

class UdevMonitor : public UsbMonitor
{
  public:
    UdevMonitor(udev *context, udev_monitor *monitor) : m_udev(context), m_monitor(monitor) {}
    ~UdevMonitor() override
    {
        udev_monitor_unref(m_monitor);
        udev_unref(m_udev);
    }
    UdevMonitor(const UdevMonitor &) = delete;
    UdevMonitor &operator=(const UdevMonitor &) = delete;

    int fd() const override { return udev_monitor_get_fd(m_monitor); }

    std::optional<UsbAction> receive() override
    {
        udev_device *device = udev_monitor_receive_device(m_monitor);
        if (!device)
            return std::nullopt;
        const UsbAction action = actionFromUdev(udev_device_get_action(device));
        udev_device_unref(device);
        return action;
    }

  private:
    udev *m_udev;
    udev_monitor *m_monitor;
};

} // namespace

std::unique_ptr<UsbMonitor> makeUdevMonitor()
{
    udev *context = udev_new();
    if (!context) {
        qDebug() << "USB hot-plug: udev not available";
        return nullptr;
    }
    udev_monitor *monitor = udev_monitor_new_from_netlink(context, "udev");
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        qDebug() << "USB hot-plug: udev monitor not available";
        if (monitor)
            udev_monitor_unref(monitor);
        udev_unref(context);
        return nullptr;
    }
    // receive() must never block the GUI thread.
    const int fd = udev_monitor_get_fd(monitor);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return std::make_unique<UdevMonitor>(context, monitor);
}

} // namespace hotplug
