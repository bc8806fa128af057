// Settings file and administrator lock.

#include "kelvane.h"

#include "file_modes.h"
#include "input_rules.h"
#include "kelvane_texts.h"
#include "panel_fit.h"
#include "pattern_panel.h"
#include "settings_keys.h"

#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QValidator>

#include <cmath>

namespace {

const char *const kPasswordTitle = "enter administrator password";
const char *const kPasswordLabel = "Please enter password:";
const char *const kPasswordErrorTitle = "Error";

const char *const kSettingsTooLarge =
    "./config.ini is larger than 1 MiB (%1 bytes) and was not read. The tool starts from the default "
    "values and leaves the file as it is: settings are not saved in this run. Move the file away "
    "and start again to keep them.";
const char *const kSettingsNotRegular =
    "./config.ini is not a regular file (a FIFO or a device) and was not read. The tool "
    "starts from the default values and leaves it as it is: settings are not saved in this run. "
    "Move it away and start again to keep them.";
const char *const kSettingsNotSaved =
    "The settings were sent to the board, but ./config.ini could not be written: they will not be "
    "loaded at the next start. Check that the working folder is writable.";
const char *const kSettingsRefusedNotSaved =
    "The settings were sent to the board, but ./config.ini was not written: it was refused at start "
    "(%1).";
const char *const kTooLargeWhy = "larger than 1 MiB";
const char *const kNotRegularWhy = "not a regular file";

// "Set" refuses a field its input rule would not let stand as typed: a hand-edited ./config.ini
// reaches the fields without the rules (NaN went out as the most negative voltage word).
const char *const kFieldRefused = "%1 holds \"%2\": not %3. Nothing was sent.";
const char *const kCalibRefused = "Calib holds %1: not %2. Nothing was sent.";
constexpr int kShownTextChars = 24; // a stored text is shown this long at most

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
    ui.comboBox_fit->setCurrentIndex(int(Media::panelFitFromName(storedText(m_settings, kFit, QString()))));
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
    m_settings.setValue(QLatin1String(kFit), Media::panelFitName(panelFit()));
    if (m_patternPanelUsed)
        m_settings.setValue(QLatin1String(kPattern), m_patternPanel->text());
}

QString Kelvane::settingsRefusal()
{
    // Opening reads the file whole: a FIFO would hold the window before it shows. A folder reads as
    // empty and is told at the first write.
    const QFileInfo file(QString::fromLatin1(SettingsKeys::kFile));
    if (file.exists() && !file.isFile() && !file.isDir())
        return QString::fromLatin1(kSettingsNotRegular);
    if (file.isFile() && file.size() > SettingsKeys::kMaxFileBytes)
        return QString::fromLatin1(kSettingsTooLarge).arg(file.size());
    return QString();
}

bool Kelvane::readFrameRate(int &fps) const
{
    return InputRules::admitsFrameRate(ui.lineEdit_fps->text(), fps);
}

QString Kelvane::fieldRefusal() const
{
    // An empty voltage field stands for 0 V, as described (its tool tip says so); any other text
    // must be one the field's input rule accepts as complete.
    const struct
    {
        const QLineEdit *field;
        const QLabel *label;
        const InputRules::Rule &rule;
    } voltages[] = {
        {ui.lineEdit_vdd, ui.vddlabel, InputRules::kVoltage10},
        {ui.lineEdit_vss, ui.vsslabel, InputRules::kVoltage10},
        {ui.lineEdit_von, ui.Vonlabel, InputRules::kVoltage15},
        {ui.lineEdit_voff, ui.vofflabel, InputRules::kVoltage15},
        {ui.lineEdit_grvh, ui.grayvlrlabel, InputRules::kVoltage10},
        {ui.lineEdit_grvl, ui.grayvhrlabel, InputRules::kVoltage10},
    };
    for (const auto &v : voltages) {
        QString text = v.field->text();
        int pos = 0;
        if (text.isEmpty() || v.field->validator()->validate(text, pos) == QValidator::Acceptable)
            continue;
        const QString shown =
            text.size() > kShownTextChars ? text.left(kShownTextChars) + QChar(0x2026) : text;
        return QString::fromLatin1(kFieldRefused)
            .arg(v.label->text().trimmed(), shown, QString::fromLatin1(v.rule.words));
    }
    int fps = 0;
    if (!readFrameRate(fps))
        return QString::fromLatin1(KelvaneText::kBadFrameRate)
            .arg(QLatin1String(InputRules::kFrameRate.words));
    const double calib = ui.doubleSpinBox_calib->value();
    if (ui.widget_39->isVisible() && !InputRules::kCalibration.holds(calib))
        return QString::fromLatin1(kCalibRefused)
            .arg(calib)
            .arg(QLatin1String(InputRules::kCalibration.words));
    return QString();
}

void Kelvane::syncSettings()
{
    m_settings.sync();
    // Shared settings: readable by all, written by the user only, whatever the umask.
    if (m_settingsRefusal.isEmpty())
        QFile::setPermissions(QString::fromLatin1(SettingsKeys::kFile), FileModes::kFile);
}

QString Kelvane::writeSettings()
{
    if (!m_settingsRefusal.isEmpty())
        return QString::fromLatin1(kSettingsRefusedNotSaved)
            .arg(QLatin1String(m_settingsRefusal == QLatin1String(kSettingsNotRegular) ? kNotRegularWhy
                                                                                       : kTooLargeWhy));
    saveSettings();
    syncSettings();
    if (m_settings.status() == QSettings::NoError)
        return QString();
    // The store keeps its first complaint for good: one about the old file's syntax (a byte-order
    // mark, a line without "=") hides the outcome of this write, and an old write failure hides a
    // later success. A fresh store on the same file writes what is pending and tells.
    QSettings reread(QString::fromLatin1(SettingsKeys::kFile), QSettings::IniFormat);
    reread.sync();
    QFile::setPermissions(QString::fromLatin1(SettingsKeys::kFile), FileModes::kFile);
    if (reread.status() == QSettings::NoError)
        return QString();
    return QString::fromLatin1(kSettingsNotSaved);
}

// Wrong tries are throttled, across restarts; a cancelled dialog is no try and does not count.
void Kelvane::unlockCalibration()
{
    const AdminTry attempt = m_adminThrottle.tryPassword([this](QString &typed) {
        bool accepted = false;
        typed = QInputDialog::getText(this, QString::fromLatin1(kPasswordTitle),
                                      QString::fromLatin1(kPasswordLabel), QLineEdit::Password, QString(),
                                      &accepted);
        return accepted;
    });
    if (attempt.result == AdminTry::Result::Accepted) {
        ui.widget_39->show();
        updateAppliedMark();
        return;
    }
    if (attempt.result == AdminTry::Result::NoPassword) {
        QMessageBox::information(this, QString::fromLatin1(KelvaneText::kAttentionTitle), attempt.text,
                                 QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }
    QMessageBox::warning(this, QString::fromLatin1(kPasswordErrorTitle), attempt.text, QMessageBox::Ok,
                         QMessageBox::NoButton);
}

// Ctrl+Alt+L (Shift may be held too) shows the calibration row behind the administrator password,
// or hides it again without asking.
void Kelvane::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (mods.testFlag(Qt::ControlModifier) && mods.testFlag(Qt::AltModifier) && event->key() == Qt::Key_L) {
        if (ui.widget_39->isVisible()) {
            ui.widget_39->hide();
            updateAppliedMark();
        } else {
            unlockCalibration();
        }
    }
    QMainWindow::keyPressEvent(event);
}
