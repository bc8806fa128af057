// The settings fields beyond their input rules: a refused keystroke is seen (the field flashes, the
// status line says what and the range), the "applied" mark tells whether the fields are what the
// board last took, and named profiles fill the fields and hold tighter limits that "Set" asks about.

#include "kelvane.h"

#include "field_guard.h"
#include "kelvane_texts.h"
#include "settings_fields.h"

#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QToolButton>

namespace {

// Profiles live beside ./config.ini.
const char *const kProfileFolder = ".";
const char *const kNoProfile = "(no profile)";
const char *const kProfileTitle = "Profile";
const char *const kNameLabel = "Profile name:";
const char *const kLimitQuestion = "%1.\nSend it to the board anyway?";
const char *const kProfileLoaded = "Profile \"%1\" loaded: the fields are not sent until Set";
const char *const kProfileSaved = "Profile \"%1\" saved to %2";
const char *const kDeleteQuestion = "Delete profile \"%1\" (%2)?";
const char *const kNotSentYet = "not sent yet";
const char *const kApplied = "applied %1";
const char *const kUnsent = "unsent: %1";
const char *const kAppliedSheet = "QLabel { font-size: 12px; color: #2E6B2E; }";
const char *const kUnsentSheet = "QLabel { font-size: 12px; color: #9A6A00; font-weight: bold; }";
constexpr int kSetMinimumWidth = 96;
const char *const kIdleSheet = "QLabel { font-size: 12px; color: #777777; }";

// Needs a limit with at least one bound set: the last return reads limit.min without testing it.
// With min 0 and max 5 on a field named "Vdd" in "V" it gives "Vdd 0 to 5 V"; with only the max,
// "Vdd at most 5 V".
QString limitText(const Profiles::Limit &limit, const SettingsFields::Field &field)
{
    const QString unit = QLatin1String(field.unit);
    if (limit.min && limit.max)
        return QStringLiteral("%1 %2 to %3 %4")
            .arg(QLatin1String(field.name))
            .arg(*limit.min)
            .arg(*limit.max)
            .arg(unit);
    if (limit.max)
        return QStringLiteral("%1 at most %2 %3").arg(QLatin1String(field.name)).arg(*limit.max).arg(unit);
    return QStringLiteral("%1 at least %2 %3").arg(QLatin1String(field.name)).arg(*limit.min).arg(unit);
}

} // namespace

// Ties each entry of kFields to its line edit through f.key, which has to equal the widget's
// object name; that same name is the key in fieldTexts(), in a profile's values and limits, and in
// m_applied. The guards are kept in table order, so the unsent fields are listed in that order
// too.
void Kelvane::installFieldGuards()
{
    for (const SettingsFields::Field &f : SettingsFields::kFields) {
        auto *field = findChild<QLineEdit *>(QLatin1String(f.key));
        auto *guard = new FieldGuard(field, QLatin1String(f.name), *f.rule);
        // The status line is the context object, so it must exist before this runs, and the
        // connection ends with it.
        connect(guard, &FieldGuard::refused, m_statusLine,
                [this](const QString &message) { m_statusLine->showNotice(message); });
        connect(field, &QLineEdit::textChanged, this, &Kelvane::updateAppliedMark);
        m_fieldGuards << guard;
    }
    // The calibration spin box has no guard, so its changes are connected separately.
    connect(ui.doubleSpinBox_calib, &QDoubleSpinBox::valueChanged, this, &Kelvane::updateAppliedMark);
}

// One snapshot format serves both saved profiles and the applied mark. Texts are taken exactly as
// typed, valid or not.
QMap<QString, QString> Kelvane::fieldTexts() const
{
    QMap<QString, QString> texts;
    for (const FieldGuard *guard : m_fieldGuards)
        texts.insert(guard->field()->objectName(), guard->field()->text());
    texts.insert(QLatin1String(SettingsFields::kCalibKey),
                 QString::number(ui.doubleSpinBox_calib->value(), 'f', 2));
    return texts;
}

// Builds the profile box, its menu and the applied mark. Until this has created the mark,
// updateAppliedMark() has nothing to write to and returns at once.
void Kelvane::setUpProfiles()
{
    m_profileBox = new QComboBox(ui.widget_5);
    m_profileBox->setObjectName(QStringLiteral("comboBox_profile"));
    m_profileBox->setToolTip(tr(
        "Settings profiles, kept as NAME.profile.ini beside ./config.ini: choosing one fills the fields "
        "(nothing is sent until Set). A profile's limits make Set ask before sending a value outside them."));
    // Together with the size policy below, this fixes the box's width at about 12 characters, so a
    // long profile name cannot widen the row.
    m_profileBox->setMinimumContentsLength(12);
    m_profileBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);

    auto *menuButton = new QToolButton(ui.widget_5);
    menuButton->setObjectName(QStringLiteral("toolButton_profile"));
    menuButton->setText(tr("Profile"));
    menuButton->setPopupMode(QToolButton::InstantPopup);
    menuButton->setToolTip(tr("Save the fields as a profile, rename or delete the chosen profile."));
    auto *menu = new QMenu(menuButton);
    // The two save entries have no slot here because saveProfile() takes an argument, which the
    // pointer type cannot carry. They are connected after the loop by position, so they must stay
    // first and in this order.
    const struct
    {
        const char *name;
        const char *text;
        void (Kelvane::*slot)();
    } actions[] = {
        {"action_profileSave", "Save", nullptr},
        {"action_profileSaveAs", "Save as...", nullptr},
        {"action_profileRename", "Rename...", &Kelvane::renameProfile},
        {"action_profileDelete", "Delete...", &Kelvane::deleteProfile},
    };
    for (const auto &a : actions) {
        QAction *action = menu->addAction(tr(a.text));
        action->setObjectName(QLatin1String(a.name));
        if (a.slot)
            connect(action, &QAction::triggered, this, a.slot);
    }
    connect(menu->actions().at(0), &QAction::triggered, this, [this] { saveProfile(false); });
    connect(menu->actions().at(1), &QAction::triggered, this, [this] { saveProfile(true); });
    menuButton->setMenu(menu);

    m_appliedMark = new QLabel(ui.widget_5);
    m_appliedMark->setObjectName(QStringLiteral("label_applied"));
    m_appliedMark->setToolTip(tr("Whether the fields hold what the board last took (and when); fields "
                                 "edited since are marked and listed as unsent."));

    // "Set" keeps the width of a button beside them.
    ui.sendButton->setMinimumWidth(kSetMinimumWidth);
    // Indexes 0 to 2 put the three widgets ahead of what the layout already holds; the mark's
    // stretch of 1 lets it take spare width.
    ui.horizontalLayout_3->insertWidget(0, m_profileBox);
    ui.horizontalLayout_3->insertWidget(1, menuButton);
    ui.horizontalLayout_3->insertWidget(2, m_appliedMark, 1);

    refreshProfileList(QString());
    // activated comes only from the operator's choice, so refreshProfileList() can set the index
    // without loading a profile. It also comes when the same entry is chosen again, which reloads
    // that profile over edited fields.
    connect(m_profileBox, &QComboBox::activated, this, &Kelvane::profileChosen);
    updateAppliedMark();
}

// Rebuilds the list from the folder and selects by item data, not by shown text, so a translated
// "(no profile)" is never taken for a name. A name that is not found selects entry 0.
void Kelvane::refreshProfileList(const QString &select)
{
    // Clearing and refilling changes the current index on the way; blocked until return, so no
    // listener sees a half-filled list.
    const QSignalBlocker quiet(m_profileBox);
    m_profileBox->clear();
    m_profileBox->addItem(tr(kNoProfile), QString());
    for (const QString &name : Profiles::list(QLatin1String(kProfileFolder)))
        m_profileBox->addItem(name, name);
    const int index = m_profileBox->findData(select);
    m_profileBox->setCurrentIndex(index < 0 ? 0 : index);
}

void Kelvane::profileChosen(int index)
{
    const QString name = m_profileBox->itemData(index).toString();
    // Dropping the profile lifts its limits but leaves the fields as they are.
    if (name.isEmpty()) {
        m_profile.reset();
        return;
    }
    QString error;
    const std::optional<Profiles::Profile> profile =
        Profiles::load(QLatin1String(kProfileFolder), name, &error);
    if (!profile) {
        // The fields and the profile in use stay as they were.
        showError(error);
        // The box already shows the entry that failed to load, so it is set back to the profile
        // still in use.
        refreshProfileList(m_profile ? m_profile->name : QString());
        return;
    }
    m_profile = profile;
    // Placed as stored, past the input rules like ./config.ini's values: "Set" checks them.
    for (FieldGuard *guard : std::as_const(m_fieldGuards))
        if (profile->values.contains(guard->field()->objectName()))
            guard->field()->setText(profile->values.value(guard->field()->objectName()));
    // The spin box clamps the value to its own range, and text that is no number becomes 0.
    if (profile->values.contains(QLatin1String(SettingsFields::kCalibKey)))
        ui.doubleSpinBox_calib->setValue(
            profile->values.value(QLatin1String(SettingsFields::kCalibKey)).toDouble());
    // Every limit key must be one that fieldOf() knows, since its result is dereferenced directly.
    QStringList limits;
    for (auto it = profile->limits.cbegin(); it != profile->limits.cend(); ++it)
        limits << limitText(*it, *SettingsFields::fieldOf(it.key().toLatin1().constData()));
    m_profileBox->setToolTip(
        limits.isEmpty() ? tr("Profile \"%1\": no limits.").arg(name)
                         : tr("Profile \"%1\" limits: %2.").arg(name, limits.join(QStringLiteral(", "))));
    m_statusLine->showNotice(tr(kProfileLoaded).arg(name));
}

// Plain "Save" overwrites the profile in use without asking for a name; with none in use it asks,
// like "Save as...". The name in use is offered as the starting text.
void Kelvane::saveProfile(bool asNew)
{
    QString name = m_profile ? m_profile->name : QString();
    if (asNew || name.isEmpty()) {
        bool accepted = false;
        name =
            QInputDialog::getText(this, tr(kProfileTitle), tr(kNameLabel), QLineEdit::Normal, name, &accepted)
                .trimmed();
        if (!accepted)
            return;
    }
    Profiles::Profile profile;
    profile.name = name;
    profile.values = fieldTexts();
    // The limits go with the profile they were set for; a new name takes them along.
    if (m_profile)
        profile.limits = m_profile->limits;
    if (const QString error = Profiles::save(QLatin1String(kProfileFolder), profile); !error.isEmpty()) {
        showError(error);
        return;
    }
    // Replaced only once the file is written, so a failed save leaves the former profile and its
    // limits in force.
    m_profile = profile;
    refreshProfileList(name);
    m_statusLine->showNotice(
        tr(kProfileSaved).arg(name, Profiles::filePath(QLatin1String(kProfileFolder), name)));
}

// Only the name changes, first on disk and then in memory; edits in the fields are not saved by
// it.
void Kelvane::renameProfile()
{
    if (!m_profile) {
        showError(tr("Choose a profile to rename first."));
        return;
    }
    bool accepted = false;
    const QString to = QInputDialog::getText(this, tr(kProfileTitle), tr(kNameLabel), QLineEdit::Normal,
                                             m_profile->name, &accepted)
                           .trimmed();
    if (!accepted)
        return;
    if (const QString error = Profiles::rename(QLatin1String(kProfileFolder), m_profile->name, to);
        !error.isEmpty()) {
        showError(error);
        return;
    }
    m_profile->name = to;
    refreshProfileList(to);
}

void Kelvane::deleteProfile()
{
    if (!m_profile) {
        showError(tr("Choose a profile to delete first."));
        return;
    }
    // Copied because m_profile is reset before the function ends.
    const QString name = m_profile->name;
    const auto answer = QMessageBox::question(
        this, QString::fromLatin1(KelvaneText::kAttentionTitle),
        tr(kDeleteQuestion).arg(name, Profiles::filePath(QLatin1String(kProfileFolder), name)),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    // Escape or closing the box counts as No.
    if (answer != QMessageBox::Yes)
        return;
    if (const QString error = Profiles::remove(QLatin1String(kProfileFolder), name); !error.isEmpty()) {
        showError(error);
        return;
    }
    // The fields keep their values; only the profile and its limits are gone.
    m_profile.reset();
    refreshProfileList(QString());
}

// True means sending may go on: no profile is chosen, no limit is broken, or the operator answered
// Yes. One breach is reported at a time, and Yes covers the whole set of values, not just the one
// named.
bool Kelvane::confirmLimits()
{
    if (!m_profile)
        return true;
    // An empty or unreadable field counts as 0, so with a minimum of 1 an empty field is a breach.
    // Calibration is not among the values checked.
    QMap<QString, double> values;
    for (const FieldGuard *guard : std::as_const(m_fieldGuards))
        values.insert(guard->field()->objectName(), guard->field()->text().toDouble());
    const std::optional<Profiles::Breach> breach = Profiles::check(*m_profile, values);
    if (!breach)
        return true;
    const QString what = Profiles::describe(*m_profile, *breach);
    const auto answer = QMessageBox::question(this, QString::fromLatin1(KelvaneText::kAttentionTitle),
                                              tr(kLimitQuestion).arg(what),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer == QMessageBox::Yes)
        return true;
    m_statusLine->showNotice(tr("Nothing sent: %1").arg(what));
    return false;
}

// Reads the fields, not the packets sent, so it has to be called while they still hold what the
// board took.
void Kelvane::settingsApplied()
{
    m_applied = fieldTexts();
    m_appliedAt = QDateTime::currentDateTime();
    updateAppliedMark();
}

void Kelvane::updateAppliedMark()
{
    if (!m_appliedMark)
        return;
    // Empty can only mean that nothing was applied yet, since fieldTexts() always holds at least
    // the calibration entry.
    if (m_applied.isEmpty()) {
        m_appliedMark->setText(tr(kNotSentYet));
        m_appliedMark->setStyleSheet(QString::fromLatin1(kIdleSheet));
        return;
    }
    const QMap<QString, QString> now = fieldTexts();
    QStringList unsent;
    for (FieldGuard *guard : std::as_const(m_fieldGuards)) {
        const QString key = guard->field()->objectName();
        // Compared as text, not as numbers: after "5" was applied, "5.0" shows as unsent, and
        // typing "5" again clears it.
        const bool changed = now.value(key) != m_applied.value(key);
        // Called for unchanged fields too, so that an earlier mark is taken off.
        guard->setUnsent(changed);
        if (changed)
            unsent << SettingsFields::fieldOf(key.toLatin1().constData())->name;
    }
    // The calibration value counts only while its row is shown: only then does "Set" send it.
    const QString calib = QLatin1String(SettingsFields::kCalibKey);
    // isVisible() is also false while the window itself is hidden, not only when the row is.
    if (ui.widget_39->isVisible() && now.value(calib) != m_applied.value(calib))
        unsent << QStringLiteral("Calib");
    const bool clean = unsent.isEmpty();
    // Reads for instance "applied 14:05:09", or "unsent: Vdd, Calib" when those two differ.
    m_appliedMark->setText(clean ? tr(kApplied).arg(m_appliedAt.toString(QStringLiteral("HH:mm:ss")))
                                 : tr(kUnsent).arg(unsent.join(QStringLiteral(", "))));
    m_appliedMark->setStyleSheet(QString::fromLatin1(clean ? kAppliedSheet : kUnsentSheet));
}
