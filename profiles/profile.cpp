#include "profile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cstring>

namespace SettingsFields {

const Field *fieldOf(const char *key)
{
    for (const Field &field : kFields)
        if (std::strcmp(field.key, key) == 0)
            return &field;
    return nullptr;
}

} // namespace SettingsFields

namespace Profiles {

namespace {

QString number(double value)
{
    return QString::number(value, 'g', 6);
}

QString valueKeyList()
{
    QStringList keys;
    for (const auto &field : SettingsFields::kFields)
        keys << QLatin1String(field.key);
    return keys.join(QStringLiteral(", "));
}

// A limit of `key`, absent when the file has none; false when it is there but not a number.
bool readLimit(const QSettings &file, const QString &key, std::optional<double> &limit)
{
    const QVariant stored = file.value(key);
    if (!stored.isValid() || stored.toString().trimmed().isEmpty())
        return true;
    bool ok = false;
    const double value = stored.toString().trimmed().toDouble(&ok);
    if (!ok)
        return false;
    limit = value;
    return true;
}

} // namespace

QString nameProblem(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("A profile needs a name.");
    if (name.size() > kMaxNameLength)
        return QStringLiteral("A profile name has at most %1 characters.").arg(kMaxNameLength);
    if (name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char(' ')) ||
        name.endsWith(QLatin1Char(' ')))
        return QStringLiteral("A profile name does not start with a dot or a space, nor end with a space.");
    for (const QChar c : name) {
        const bool allowed = (c.unicode() < 128 && c.isLetterOrNumber()) || c == QLatin1Char(' ') ||
                             c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.');
        if (!allowed)
            return QStringLiteral("A profile name holds only letters, digits, spaces, '-', '_' and '.' "
                                  "(not \"%1\").")
                .arg(c);
    }
    return QString();
}

QString filePath(const QString &folder, const QString &name)
{
    return QDir(folder).filePath(name + QLatin1String(kSuffix));
}

QStringList list(const QString &folder)
{
    QStringList names;
    const QStringList files = QDir(folder).entryList({QStringLiteral("*") + QLatin1String(kSuffix)},
                                                     QDir::Files | QDir::Readable, QDir::Name);
    for (const QString &file : files) {
        const QString name = file.chopped(int(std::strlen(kSuffix)));
        if (nameProblem(name).isEmpty())
            names << name;
    }
    return names;
}

std::optional<Profile> load(const QString &folder, const QString &name, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (const QString problem = nameProblem(name); !problem.isEmpty())
        return fail(problem);
    const QString path = filePath(folder, name);
    if (!QFileInfo(path).isFile())
        return fail(QStringLiteral("There is no profile \"%1\" (%2).").arg(name, path));
    QSettings file(path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError)
        return fail(QStringLiteral("Profile \"%1\" could not be read (%2).").arg(name, path));

    Profile profile;
    profile.name = name;
    file.beginGroup(QLatin1String(kValuesGroup));
    for (const auto &field : SettingsFields::kFields)
        if (file.contains(QLatin1String(field.key)))
            profile.values.insert(QLatin1String(field.key), file.value(QLatin1String(field.key)).toString());
    if (file.contains(QLatin1String(SettingsFields::kCalibKey)))
        profile.values.insert(QLatin1String(SettingsFields::kCalibKey),
                              file.value(QLatin1String(SettingsFields::kCalibKey)).toString());
    file.endGroup();

    file.beginGroup(QLatin1String(kLimitsGroup));
    for (const QString &key : file.childKeys()) {
        const QString fieldKey = key.section(QLatin1Char('.'), 0, 0);
        if (!SettingsFields::fieldOf(fieldKey.toLatin1().constData()) ||
            (!key.endsWith(QLatin1String(kMinSuffix)) && !key.endsWith(QLatin1String(kMaxSuffix))))
            return fail(QStringLiteral("Profile \"%1\": \"%2\" is not a limit (a field key of %3 with .min "
                                       "or .max).")
                            .arg(name, key, valueKeyList()));
    }
    for (const auto &field : SettingsFields::kFields) {
        Limit limit;
        const QString key = QLatin1String(field.key);
        if (!readLimit(file, key + QLatin1String(kMinSuffix), limit.min) ||
            !readLimit(file, key + QLatin1String(kMaxSuffix), limit.max))
            return fail(QStringLiteral("Profile \"%1\": a limit of %2 is not a number.")
                            .arg(name, QLatin1String(field.name)));
        if (limit.min && limit.max && *limit.min > *limit.max)
            return fail(QStringLiteral("Profile \"%1\": the %2 minimum %3 is above its maximum %4.")
                            .arg(name, QLatin1String(field.name), number(*limit.min), number(*limit.max)));
        if (limit.min || limit.max)
            profile.limits.insert(key, limit);
    }
    file.endGroup();
    return profile;
}

QString save(const QString &folder, const Profile &profile)
{
    if (const QString problem = nameProblem(profile.name); !problem.isEmpty())
        return problem;
    const QString path = filePath(folder, profile.name);
    // Written whole into a new file, then put in place: a failed write leaves the old one.
    const QString temporary = path + QStringLiteral(".new");
    QFile::remove(temporary);
    {
        QSettings file(temporary, QSettings::IniFormat);
        file.beginGroup(QLatin1String(kValuesGroup));
        for (auto it = profile.values.cbegin(); it != profile.values.cend(); ++it)
            file.setValue(it.key(), it.value());
        file.endGroup();
        file.beginGroup(QLatin1String(kLimitsGroup));
        for (auto it = profile.limits.cbegin(); it != profile.limits.cend(); ++it) {
            if (it->min)
                file.setValue(it.key() + QLatin1String(kMinSuffix), *it->min);
            if (it->max)
                file.setValue(it.key() + QLatin1String(kMaxSuffix), *it->max);
        }
        file.endGroup();
        file.sync();
        if (file.status() != QSettings::NoError) {
            QFile::remove(temporary);
            return QStringLiteral("Profile \"%1\" could not be written (%2).").arg(profile.name, path);
        }
    }
    QFile::remove(path);
    if (!QFile::rename(temporary, path)) {
        QFile::remove(temporary);
        return QStringLiteral("Profile \"%1\" could not be written (%2).").arg(profile.name, path);
    }
    return QString();
}

QString rename(const QString &folder, const QString &from, const QString &to)
{
    if (const QString problem = nameProblem(to); !problem.isEmpty())
        return problem;
    if (!QFileInfo(filePath(folder, from)).isFile())
        return QStringLiteral("There is no profile \"%1\".").arg(from);
    if (from == to)
        return QString();
    if (QFileInfo::exists(filePath(folder, to)))
        return QStringLiteral("A profile \"%1\" exists already.").arg(to);
    if (!QFile::rename(filePath(folder, from), filePath(folder, to)))
        return QStringLiteral("Profile \"%1\" could not be renamed.").arg(from);
    return QString();
}

QString remove(const QString &folder, const QString &name)
{
    if (const QString problem = nameProblem(name); !problem.isEmpty())
        return problem;
    if (!QFile::remove(filePath(folder, name)))
        return QStringLiteral("Profile \"%1\" could not be deleted.").arg(name);
    return QString();
}

std::optional<Breach> check(const Profile &profile, const QMap<QString, double> &values)
{
    for (const auto &field : SettingsFields::kFields) {
        const QString key = QLatin1String(field.key);
        const auto limit = profile.limits.constFind(key);
        const auto value = values.constFind(key);
        if (limit == profile.limits.cend() || value == values.cend())
            continue;
        if (limit->max && *value > *limit->max)
            return Breach{&field, *value, *limit->max, true};
        if (limit->min && *value < *limit->min)
            return Breach{&field, *value, *limit->min, false};
    }
    return std::nullopt;
}

QString describe(const Profile &profile, const Breach &breach)
{
    const QString unit = QLatin1String(breach.field->unit);
    return QStringLiteral("%1 %2 %3 is %4 the limit of profile \"%5\" (%6 %7 %3)")
        .arg(QLatin1String(breach.field->name), number(breach.value), unit,
             breach.above ? QStringLiteral("above") : QStringLiteral("below"), profile.name,
             breach.above ? QStringLiteral("at most") : QStringLiteral("at least"), number(breach.limit));
}

} // namespace Profiles
