#include "file_kinds.h"

#include <QFileInfo>
#include <QStringList>

namespace Media {

namespace {

template <size_t N> bool hasSuffix(const QString &path, const char *const (&suffixes)[N])
{
    const QString suffix = QFileInfo(path).suffix();
    for (const char *s : suffixes)
        if (suffix.compare(QLatin1String(s), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

template <size_t N> QString filter(const QString &label, const char *const (&suffixes)[N])
{
    QStringList patterns;
    for (const char *s : suffixes)
        patterns << QStringLiteral("*.") + QLatin1String(s);
    for (const char *s : suffixes)
        patterns << QStringLiteral("*.") + QString::fromLatin1(s).toUpper();
    return QStringLiteral("%1 (%2)").arg(label, patterns.join(QLatin1Char(' ')));
}

} // namespace

bool isPictureName(const QString &path)
{
    return hasSuffix(path, kPictureSuffixes);
}

bool isVideoName(const QString &path)
{
    return hasSuffix(path, kVideoSuffixes);
}

QString pictureFilter(const QString &label)
{
    return filter(label, kPictureSuffixes);
}

QString videoFilter(const QString &label)
{
    return filter(label, kVideoSuffixes);
}

} // namespace Media
