// Test patterns: each button toggles its pattern, and its caption is its state.

#include "kelvane.h"

#include "device_packet.h"
#include "kelvane_texts.h"
#include "port_manager.h"

#include <QThread>

namespace {

const char *const kAllOn = "All ON";
const char *const kAllOff = "All OFF";
const char *const kCheckerOn = "Checker ON";
const char *const kCheckerOff = "Checker OFF";

} // namespace

// Shared by both patterns. The write results are not looked at: the toggle proceeds and a failure
// is only in the log.
void Kelvane::togglePattern(QPushButton *button, const char *onCaption, const char *offCaption,
                            QByteArray (*frame)())
{
    if (!m_deviceOpen) {
        showError(QString::fromLatin1(KelvaneText::kDeviceNotConnected));
        return;
    }
    PortManager *port = PortManager::instance();
    if (button->text() == QLatin1String(onCaption)) {
        port->writeData(DevicePacket::outputStart());
        QThread::msleep(static_cast<unsigned long>(kOutputStartPause.count()));
        port->writeData(frame());
        button->setText(QString::fromLatin1(offCaption));
        setOutputControlsEnabled(false);
    } else {
        port->writeData(DevicePacket::outputStop());
        button->setText(QString::fromLatin1(onCaption));
        setOutputControlsEnabled(true);
    }
}

void Kelvane::fullbrightness()
{
    togglePattern(ui.pushButton_brightness, kAllOn, kAllOff, &DevicePacket::allWhiteFrame);
}

void Kelvane::Chessboard()
{
    togglePattern(ui.pushButton_chessboard, kCheckerOn, kCheckerOff, &DevicePacket::checkerFrame);
}

void Kelvane::setOutputControlsEnabled(bool enabled)
{
    ui.sendButton->setEnabled(enabled);
    ui.pushButton_OpenFile_jpg->setEnabled(enabled);
    ui.pushButton_OpenFile_mp4->setEnabled(enabled);
    ui.startButton->setEnabled(enabled);
}
