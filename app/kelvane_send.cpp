// Settings transmission: the "Set" button.

#include "kelvane.h"

#include "device_packet.h"
#include "kelvane_texts.h"
#include "port_manager.h"

#include <QList>
#include <QMessageBox>

namespace {

const char *const kSettingsSuccess = "Settings success!";
const char *const kSettingsNotSaved =
    "The settings were sent to the board, but ./config.ini could not be written: they will not be "
    "loaded at the next start. Check that the working folder is writable.";

// The six panel voltages are halved; every list entry then maps -10 V..+10 V onto 0..65535.
constexpr int kHalvedEntries = 6;
double scaleVoltage(double volts, int index)
{
    const double x = index < kHalvedEntries ? volts * 0.5 : volts;
    return (x + 10.0) / 20.0 * 65535.0;
}

QList<double> timingWords(double f)
{
    return {
        (720 / f) * 12 * 100, (720 / f) * 100, (720 / f) * 100,
        (1620 / f) * 100,     (240 / f) * 100, ((1620 / f) - (120 / f) * 3) * 0.5 * 100,
        (120 / f) * 100,
    };
}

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

    PortManager *port = PortManager::instance();
    if (ui.widget_39->isVisible())
        port->writeData(DevicePacket::calibration(ui.doubleSpinBox_calib->value()));

    const double vss = ui.lineEdit_vss->text().toDouble();
    const double vdd = ui.lineEdit_vdd->text().toDouble();
    const double voff = ui.lineEdit_voff->text().toDouble();
    const double von = ui.lineEdit_von->text().toDouble();
    const double vh = ui.lineEdit_grvh->text().toDouble();
    const double vl = ui.lineEdit_grvl->text().toDouble();
    // The three gray-level tables share one (Vh, Vl) pair; the seventh word is 0 V.
    QList<double> values{vss, vdd, voff, von, voff, von, 0.0, vh, vl, vh, vl, vh, vl};
    for (int k = 0; k < values.size(); ++k)
        values[k] = scaleVoltage(values[k], k);
    port->writeData(DevicePacket::voltageTables(values));

    port->writeData(DevicePacket::timing(timingWords(double(fps))));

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
