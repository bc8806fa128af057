// Test patterns: each button toggles its pattern, and its caption is its state.

#include "kelvane.h"

#include "device_packet.h"
#include "kelvane_texts.h"
#include "port_manager.h"

#include <QThread>

using namespace KelvaneText;

// Shared by both patterns. A caption changes only once the board took the whole sequence, so it
// always names what the panel shows; the two patterns exclude each other, since the panel shows
// one frame.
void Kelvane::togglePattern(QPushButton *button, const char *onCaption, const char *offCaption,
                            QByteArray (*frame)())
{
    if (!m_deviceOpen) {
        showError(QString::fromLatin1(kDeviceNotConnected));
        return;
    }
    if (button->text() == QLatin1String(onCaption)) {
        if (!writeStep(DevicePacket::outputStart()))
            return;
        QThread::msleep(static_cast<unsigned long>(kOutputStartPause.count()));
        if (!writeStep(frame()))
            return;
        // The new frame replaced the other pattern on the panel.
        QPushButton *other =
            button == ui.pushButton_brightness ? ui.pushButton_chessboard : ui.pushButton_brightness;
        other->setText(QString::fromLatin1(other == ui.pushButton_brightness ? kAllOn : kCheckerOn));
        button->setText(QString::fromLatin1(offCaption));
        setOutputControlsEnabled(false);
    } else {
        if (!writeStep(DevicePacket::outputStop()))
            return;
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
