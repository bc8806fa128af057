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

// The INI format reads an unquoted value with a comma ("1,5" typed by hand) as a list; it is shown
// as it stands in the file rather than emptied.
QString storedText(const QSettings &settings, const char *key, const QString &fallback)
{
    const QVariant value = settings.value(QLatin1String(key), fallback);
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

} // namespace

// Every field is set, key present or not: the form's own texts never survive a load. Text placed
// here bypasses the input rules, so a hand-edited value shows as stored.
void Kelvane::loadSettings()
{
    using namespace SettingsKeys;
    ui.lineEdit_vdd->setText(storedText(m_settings, kVdd, QString()));
    ui.lineEdit_vss->setText(storedText(m_settings, kVss, QString()));
    ui.lineEdit_von->setText(storedText(m_settings, kVon, QString()));
    ui.lineEdit_voff->setText(storedText(m_settings, kVoff, QString()));
    ui.lineEdit_grvh->setText(storedText(m_settings, kVh, QString()));
    ui.lineEdit_grvl->setText(storedText(m_settings, kVl, QString()));
    // The spin box clamps to its range and rounds to its decimals; a non-number reads as 0, and so
    // does "nan", which the spin box would otherwise keep.
    const double calib = m_settings.value(QLatin1String(kCalib), kCalibDefault).toDouble();
    ui.doubleSpinBox_calib->setValue(std::isnan(calib) ? 0.0 : calib);
    ui.lineEdit_fps->setText(storedText(m_settings, kFps, QString::fromLatin1(kFpsDefault)));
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
