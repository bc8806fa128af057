// Settings file and administrator lock.

#include "kelvane.h"

#include "admin_password.h"
#include "settings_keys.h"

#include <QInputDialog>
#include <QKeyEvent>
#include <QMessageBox>

#include <cmath>

namespace {

const char *const kPasswordTitle = "enter administrator password";
const char *const kPasswordLabel = "Please enter password:";
const char *const kPasswordErrorTitle = "Error";
const char *const kPasswordError = "Password error!";

} // namespace

// Every field is set, key present or not: the form's own texts never survive a load. Text placed
// here bypasses the input rules, so a hand-edited value shows as stored.
void Kelvane::loadSettings()
{
    using namespace SettingsKeys;
    ui.lineEdit_vdd->setText(m_settings.value(QLatin1String(kVdd), QString()).toString());
    ui.lineEdit_vss->setText(m_settings.value(QLatin1String(kVss), QString()).toString());
    ui.lineEdit_von->setText(m_settings.value(QLatin1String(kVon), QString()).toString());
    ui.lineEdit_voff->setText(m_settings.value(QLatin1String(kVoff), QString()).toString());
    ui.lineEdit_grvh->setText(m_settings.value(QLatin1String(kVh), QString()).toString());
    ui.lineEdit_grvl->setText(m_settings.value(QLatin1String(kVl), QString()).toString());
    // The spin box clamps to its range and rounds to its decimals; a non-number reads as 0, and so
    // does "nan", which the spin box would otherwise keep.
    const double calib = m_settings.value(QLatin1String(kCalib), kCalibDefault).toDouble();
    ui.doubleSpinBox_calib->setValue(std::isnan(calib) ? 0.0 : calib);
    ui.lineEdit_fps->setText(m_settings.value(QLatin1String(kFps), QLatin1String(kFpsDefault)).toString());
}

void Kelvane::saveSettings()
{
    using namespace SettingsKeys;
    m_settings.setValue(QLatin1String(kVdd), ui.lineEdit_vdd->text());
    m_settings.setValue(QLatin1String(kVss), ui.lineEdit_vss->text());
    m_settings.setValue(QLatin1String(kVon), ui.lineEdit_von->text());
    m_settings.setValue(QLatin1String(kVoff), ui.lineEdit_voff->text());
    m_settings.setValue(QLatin1String(kVh), ui.lineEdit_grvh->text());
    m_settings.setValue(QLatin1String(kVl), ui.lineEdit_grvl->text());
    m_settings.setValue(QLatin1String(kCalib), ui.doubleSpinBox_calib->value());
    m_settings.setValue(QLatin1String(kFps), ui.lineEdit_fps->text());
}

// Ctrl+Alt+L (Shift may be held too) shows the calibration row behind the administrator password,
// or hides it again without asking.
void Kelvane::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (mods.testFlag(Qt::ControlModifier) && mods.testFlag(Qt::AltModifier) && event->key() == Qt::Key_L) {
        if (ui.widget_39->isVisible()) {
            ui.widget_39->hide();
        } else {
            // A cancelled dialog gives the empty text, which never matches.
            const QString typed =
                QInputDialog::getText(this, QString::fromLatin1(kPasswordTitle),
                                      QString::fromLatin1(kPasswordLabel), QLineEdit::Password, QString());
            if (AdminPassword::verify(typed))
                ui.widget_39->show();
            else
                QMessageBox::warning(this, QString::fromLatin1(kPasswordErrorTitle),
                                     QString::fromLatin1(kPasswordError), QMessageBox::Ok,
                                     QMessageBox::NoButton);
        }
    }
    QMainWindow::keyPressEvent(event);
}
