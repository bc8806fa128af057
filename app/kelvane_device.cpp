// Device selection, hot-plug and connection.

#include "kelvane.h"

#include "kelvane_texts.h"
#include "panel_session.h"
#include "port_manager.h"

#if defined(Q_OS_LINUX)
#include "hotplug_watcher.h"
#endif

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

#include <QDebug>
#include <QStyledItemDelegate>

namespace {

const char *const kNoDevice = "No Device";
const char *const kOpenFailed = "Device open failed";
const char *const kDeviceRemoved = "device remove";
const char *const kBoardRemoved = "It was removed or its program ended.";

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
    // The open board stays selected while it is open; otherwise the operator's choice, if it is
    // still there. A refresh never moves the selection to another board on its own.
    // A board that left and came back is selected again, unless the operator chose another meanwhile.
    const QString current = ui.devicecomboBox->currentText();
    const bool open = m_session->link().isOpen();
    const QString keep = open                               ? m_session->link().serial
                         : devices.contains(m_chosenSerial) ? m_chosenSerial
                                                            : current;
    ui.devicecomboBox->clear();
    for (const QString &serial : devices)
        ui.devicecomboBox->addItem(serial);
    const int index = ui.devicecomboBox->findText(keep);
    if (index >= 0)
        ui.devicecomboBox->setCurrentIndex(index);

    if (open && index < 0) {
        m_session->boardGone(QString::fromLatin1(kBoardRemoved));
        sayLinkClosed(KelvaneText::kBoardLost, QString::fromLatin1(kBoardRemoved));
    }
}

void Kelvane::watchDevices()
{
    // The combo box's own menu delegate ignores the item rules of the style sheet (its highlighted
    // entry came out white on white); a styled delegate draws them.
    ui.devicecomboBox->setItemDelegate(new QStyledItemDelegate(ui.devicecomboBox));
    connect(ui.devicecomboBox, &QComboBox::activated, this,
            [this](int index) { m_chosenSerial = ui.devicecomboBox->itemText(index); });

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
    if (m_session->link().isOpen()) {
        m_sweep.stop();
        m_patternsHeld = false;
        const Session::Outcome closed = m_session->close();
        // The board is closed all the same.
        if (!closed.taken())
            showError(writeFailureMessage(closed) + QLatin1Char(' ') +
                      QString::fromLatin1(KelvaneText::kClosedAnyway));
        followSession();
        return;
    }

    const QString serial = ui.devicecomboBox->currentText();
    if (serial.isEmpty()) {
        showError(QString::fromLatin1(kNoDevice));
        return;
    }
    const Session::Outcome opened = m_session->open(serial);
    if (opened.kind == Session::Outcome::Kind::Refused) {
        showError(openFailedMessage(opened.openFailure));
        return;
    }
    m_chosenSerial = serial;
    if (opened.kind == Session::Outcome::Kind::LinkFailure &&
        m_session->link().kind == Session::LinkState::Kind::TimedOut) {
        // The session has closed it again; the caption and status line already say so.
        showError(QString::fromLatin1(KelvaneText::kMarkNotTaken).arg(serial));
        return;
    }
    accepted(opened);
}
