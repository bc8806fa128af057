// Device selection, hot-plug and connection.

#include "kelvane.h"

#include "device_packet.h"
#include "kelvane_texts.h"
#include "port_manager.h"

#if defined(Q_OS_LINUX)
#include "hotplug_watcher.h"
#endif

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

#include <QDebug>

namespace {

using KelvaneText::kCloseCaption;
using KelvaneText::kOpenCaption;
const char *const kNoDevice = "No Device";
const char *const kOpenFailed = "Device open failed";
const char *const kDeviceRemoved = "device remove";

QString openFailedMessage(OpenFailure failure)
{
    QString text = QString::fromLatin1(kOpenFailed);
    if (const char *advice = openFailureAdvice(failure))
        text += QStringLiteral("\n\n") + QString::fromLatin1(advice);
    return text;
}

#if defined(Q_OS_WIN)
// From the Windows device-management interface.
constexpr UINT kWmDeviceChange = 0x0219;
constexpr WPARAM kDbtDeviceArrival = 0x8000;
constexpr WPARAM kDbtDeviceRemoveComplete = 0x8004;
#endif

} // namespace

void Kelvane::refreshDeviceList()
{
    const QStringList devices = PortManager::instance()->listDevices();
    ui.devicecomboBox->clear();
    for (const QString &serial : devices)
        ui.devicecomboBox->addItem(serial);
}

void Kelvane::watchDevices()
{
#if defined(Q_OS_LINUX)
    m_hotplug =
        std::make_unique<hotplug::HotplugWatcher>(hotplug::makeUdevMonitor(), PortManager::boardFolder());
    connect(m_hotplug.get(), &hotplug::HotplugWatcher::deviceArrived, this, [this] { deviceArrived(); });
    connect(m_hotplug.get(), &hotplug::HotplugWatcher::deviceRemoved, this, [this] { deviceRemoved(); });
#endif
}

// Every restart discards the pending timeout, so a burst of changes gives one refresh.
void Kelvane::deviceArrived()
{
    m_refreshTimer.start(kRefreshDelay);
}

void Kelvane::deviceRemoved()
{
    qDebug() << kDeviceRemoved;
    m_refreshTimer.start(kRefreshDelay);
}

bool Kelvane::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result)
{
#if defined(Q_OS_WIN)
    const MSG *msg = static_cast<const MSG *>(message);
    if (msg->message == kWmDeviceChange) {
        if (msg->wParam == kDbtDeviceArrival)
            deviceArrived();
        else if (msg->wParam == kDbtDeviceRemoveComplete)
            deviceRemoved();
    }
#endif
    // Never consumes the message: the window and other filters still see it.
    return QMainWindow::nativeEvent(eventType, message, result);
}

void Kelvane::Open_CLose_click()
{
    PortManager *port = PortManager::instance();

    if (m_deviceOpen) {
        m_sweep.stop();
        // The mark goes out while the device is still open; the board closes either way.
        port->writeData(DevicePacket::connectionMark());
        port->closeDevice();
        ui.openButton->setText(QString::fromLatin1(kOpenCaption));
        m_deviceOpen = false;
        m_openSerial.clear();
        return;
    }

    const QString serial = ui.devicecomboBox->currentText();
    if (serial.isEmpty()) {
        showError(QString::fromLatin1(kNoDevice));
        return;
    }
    if (!port->openDevice(serial)) {
        showError(openFailedMessage(port->lastOpenFailure()));
        return;
    }
    ui.openButton->setText(QString::fromLatin1(kCloseCaption));
    m_deviceOpen = true;
    m_openSerial = serial;
    writeStep(DevicePacket::connectionMark());
}

bool Kelvane::writeStep(const QByteArray &packet)
{
    const WriteResult result = PortManager::instance()->writeData(packet);
    if (result || !m_deviceOpen)
        return true;
    reportWriteFailure(writeFailureMessage(packet, result), result);
    return false;
}

QString Kelvane::writeFailureMessage(const QByteArray &packet, const WriteResult &result)
{
    const char *name = packet.size() > 1 ? DevicePacket::commandName(std::uint8_t(packet[1])) : nullptr;
    return QString::fromLatin1(KelvaneText::kWriteFailed)
        .arg(QString::fromLatin1(name ? name : "unknown"),
             QString::fromLatin1(writeFailureText(result.failure)));
}

void Kelvane::reportWriteFailure(const QString &message, const WriteResult &result)
{
    // Before the box: its event loop must not run the next item of a sweep.
    m_sweep.stop();
    // NotOpen while the window counts the board open: another writer lost the link meanwhile.
    if (result.linkLost || result.failure == WriteFailure::BoardGone ||
        result.failure == WriteFailure::NotOpen)
        boardLost(message);
    else
        showError(message);
}

void Kelvane::boardLost(const QString &why)
{
    if (!m_deviceOpen)
        return; // already said
    const QString serial = m_openSerial;
    // Marked closed before anything else: the box below runs an event loop in which a removal or
    // a playback signal may report the same loss again.
    m_deviceOpen = false;
    m_openSerial.clear();
    stopPlayback();
    PortManager::instance()->closeDevice();
    ui.openButton->setText(QString::fromLatin1(kOpenCaption));
    resetOutputState();
    showError(QString::fromLatin1(KelvaneText::kBoardLost).arg(serial, why));
}

void Kelvane::resetOutputState()
{
    using namespace KelvaneText;
    ui.pushButton_brightness->setText(QString::fromLatin1(kAllOn));
    ui.pushButton_chessboard->setText(QString::fromLatin1(kCheckerOn));
    ui.startButton->setText(QString::fromLatin1(kStart));
    setOutputControlsEnabled(true);
    ui.pushButton_brightness->setEnabled(true);
    ui.pushButton_chessboard->setEnabled(true);
    endPanelPattern();
}
