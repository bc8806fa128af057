#pragma once
// A suite whose log writer runs from initTestCase to cleanupTestCase: its own runtime folder, one
// work folder for the run (where ./Logs goes) and the writer, its echo kept away from QTest.

#include "folders.h"
#include "thread_messages.h"

#include <QString>

#include <memory>

namespace testsupport {

class LoggedWork
{
  public:
    // Installs the runtime folder, enters the work folder and starts the log writer. False (with a
    // warning saying why) when a folder cannot be made; the writer is then not started.
    bool enter();
    // Stops the log writer, then leaves the work folder.
    void leave();
    QString filePath(const QString &name) const { return m_work.filePath(name); }

  private:
    RuntimeFolder m_runtime;
    WorkFolder m_work;
    std::unique_ptr<ThreadMessages> m_threadMessages;
};

} // namespace testsupport
