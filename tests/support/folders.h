#pragma once
// The folders a suite runs in: its own runtime folder, and a fresh working folder per test.

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

// Points XDG_RUNTIME_DIR at a folder of the suite's own (mode 0700), so that the board folder under
// it never meets the operator's boards. Install it before anything touches the board folder;
// emulator processes started later inherit it.
class RuntimeFolder
{
  public:
    // False (with a warning saying why) when the folder cannot be made or the board folder is not
    // under it.
    bool install();
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

  private:
    QTemporaryDir m_dir;
};

// A fresh empty folder made the current one, for code that writes ./config.ini or ./Logs, so no
// test sees what another left behind.
class WorkFolder
{
  public:
    // False (with a warning saying why) when the folder cannot be made or entered.
    bool enter();
    // Back to the folder that was current before enter(); the work folder is removed.
    void leave();
    QString path() const { return m_dir ? m_dir->path() : QString(); }
    QString filePath(const QString &name) const { return m_dir ? m_dir->filePath(name) : QString(); }

  private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previous;
};

} // namespace testsupport
