#pragma once
// The folder every file dialog of the window opens in: the folder of the file last chosen or saved
// in any of them, kept in ./config.ini (key lastFolder) across starts.

#include <QString>

class QSettings;

class LastFolder
{
  public:
    explicit LastFolder(QSettings &settings);

    // Empty when none is kept or the folder is gone: the dialog then opens where it would.
    QString folder() const;
    // A proposed file name in that folder, for a save dialog.
    QString file(const QString &fileName) const;
    void remember(const QString &chosenFile);

  private:
    QSettings &m_settings;
};
