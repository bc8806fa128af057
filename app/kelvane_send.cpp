// Settings transmission: the "Set" button.

#include "kelvane.h"

#include "kelvane_texts.h"
#include "panel_session.h"
#include "panel_settings.h"

#include <QMessageBox>

namespace {

const char *const kSettingsSuccess = "Settings success!";
const char *const kFieldsSaved = "The fields were saved to ./config.ini.";
const char *const kFieldsNotSaved = "The fields could not be saved to ./config.ini either.";

} // namespace

void Kelvane::sendValue2Device()
{
    using namespace KelvaneText;
    if (!m_session->link().isOpen()) {
        showError(QString::fromLatin1(kDeviceNotConnected));
        return;
    }
    if (showingMedia()) {
        QMessageBox::information(this, QString::fromLatin1(kAttentionTitle),
                                 QString::fromLatin1(kProhibitedWhileRunning));
        return;
    }
    // Hand-edited values reach the fields without the input rules; nothing is sent or saved
    // unless every field passes its rule. The timing words divide by the frame rate, so it has to
    // be 1 to 60.
    const QString refusal = fieldRefusal();
    if (!refusal.isEmpty()) {
        showError(refusal);
        return;
    }
    if (!confirmLimits())
        return;
    int fps = 0;
    readFrameRate(fps);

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

    // Nothing follows a packet the board did not take.
    const Session::Outcome sent = m_session->sendSettings(settings);

    if (sent.taken())
        settingsApplied();

    // The fields are the operator's input: they are kept whatever the board did.
    const QString notSaved = writeSettings();
    const bool saved = notSaved.isEmpty();

    if (!accepted(sent, QString::fromLatin1(saved ? kFieldsSaved : kFieldsNotSaved)))
        return;
    if (!saved) {
        showError(notSaved);
        return;
    }
    QMessageBox::information(this, QString::fromLatin1(kAttentionTitle),
                             QString::fromLatin1(kSettingsSuccess));
}
