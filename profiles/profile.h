#pragma once
// Named settings profiles: the values of the settings fields and, per field, limits tighter than
// its input rule (Von at most 12 V on a panel that takes no more). Each profile is a file of its
// own, NAME.profile.ini, in the folder of ./config.ini, which keeps its own eight keys.

#include "settings_fields.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace Profiles {

inline constexpr char kSuffix[] = ".profile.ini";
inline constexpr int kMaxNameLength = 40;
// Sections of a profile file.
inline constexpr char kValuesGroup[] = "values";
inline constexpr char kLimitsGroup[] = "limits";
// A limit's key: the field's key with one of these appended (lineEdit_von.max).
inline constexpr char kMinSuffix[] = ".min";
inline constexpr char kMaxSuffix[] = ".max";

struct Limit
{
    std::optional<double> min;
    std::optional<double> max;
};

struct Profile
{
    QString name;
    // By ./config.ini key: the seven fields' texts and the calibration value's.
    QMap<QString, QString> values;
    // By field key.
    QMap<QString, Limit> limits;
};

// A value the profile's limits do not allow.
struct Breach
{
    const SettingsFields::Field *field = nullptr;
    double value = 0;
    double limit = 0;
    bool above = false; // above the maximum, else below the minimum
};

// Why a name cannot be a profile's, empty when it can: 1 to kMaxNameLength letters, digits,
// spaces, '-', '_' and '.', not starting with '.' or a space. A name never reaches outside the folder.
QString nameProblem(const QString &name);
QString filePath(const QString &folder, const QString &name);

// The profiles in `folder`, sorted by name.
QStringList list(const QString &folder);
// The profile, or nullopt with `error` saying why (no such profile, a value or limit that is not a
// number, a minimum above its maximum).
std::optional<Profile> load(const QString &folder, const QString &name, QString *error);
// An empty text when written, else what went wrong. Replaces a profile of the same name.
QString save(const QString &folder, const Profile &profile);
QString rename(const QString &folder, const QString &from, const QString &to);
QString remove(const QString &folder, const QString &name);

// The first value of `values` (by field key, as numbers) outside the profile's limits.
std::optional<Breach> check(const Profile &profile, const QMap<QString, double> &values);
// 'Von 14 V is above the limit of profile "bench" (at most 12 V)'
QString describe(const Profile &profile, const Breach &breach);

} // namespace Profiles
