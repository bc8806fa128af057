// Settings transmission: the "Set" button.

#include "kelvane.h"

#include "kelvane_texts.h"
#include "panel_settings.h"
#include "port_manager.h"

#include <QMessageBox>

namespace {

const char *const kSettingsSuccess = "Settings success!";
const char *const kSettingsNotSaved =
    "The settings were sent to the board, but ./config.ini could not be written: they will not be "
    "loaded at the next start. Check that the working folder is writable.";

} // namespace

void Kelvane::sendValue2Device()
{
    using namespace KelvaneText;
    if (!m_deviceOpen) {
        showError(QString::fromLatin1(kDeviceNotConnected));
        return;
    }
    if (ui.startButton->text() != QLatin1String(kStart)) {
        QMessageBox::information(this, QString::fromLatin1(kAttentionTitle),
                                 QString::fromLatin1(kProhibitedWhileRunning));
        return;
    }
    // Every timing word divides by the frame rate: an empty field, "0" or a hand-edited negative
    // value has no meaningful timing, so nothing is sent or saved.
    const int fps = ui.lineEdit_fps->text().toInt(nullptr, 10);
    if (fps < kMinFps) {
        showError(QString::fromLatin1(kBadFrameRate));
        return;
    }

    DevicePacket::PanelSettings settings;
    settings.vss = ui.lineEdit_vss->text().toDouble();
    settings.vdd = ui.lineEdit_vdd->text().toDouble();
    settings.voff = ui.lineEdit_voff->text().toDouble();
    settings.von = ui.lineEdit_von->text().toDouble();
    settings.vh = ui.lineEdit_grvh->text().toDouble();
    settings.vl = ui.lineEdit_grvl->text().toDouble();
    settings.fps = fps;
    if (ui.widget_39->isVisible())
        settings.calibration = ui.doubleSpinBox_calib->value();

    PortManager *port = PortManager::instance();
    for (const QByteArray &packet : DevicePacket::settingsPackets(settings))
        port->writeData(packet);

    // Write results are only logged. A settings file that cannot be written is said, though: the
    // operator would otherwise lose the values at the next start without knowing.
    saveSettings();
    m_settings.sync();
    if (m_settings.status() != QSettings::NoError) {
        showError(QString::fromLatin1(kSettingsNotSaved));
        return;
    }
    QMessageBox::information(this, QString::fromLatin1(kAttentionTitle),
                             QString::fromLatin1(kSettingsSuccess));
}
