#include "last_folder.h"

#include "settings_keys.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

LastFolder::LastFolder(QSettings &settings) : m_settings(settings) {}

QString LastFolder::folder() const
{
    const QString folder = m_settings.value(QLatin1String(SettingsKeys::kLastFolder)).toString();
    return !folder.isEmpty() && QDir(folder).exists() ? folder : QString();
}

QString LastFolder::file(const QString &fileName) const
{
    return QDir(folder()).filePath(fileName);
}

void LastFolder::remember(const QString &chosenFile)
{
    m_settings.setValue(QLatin1String(SettingsKeys::kLastFolder), QFileInfo(chosenFile).absolutePath());
}
