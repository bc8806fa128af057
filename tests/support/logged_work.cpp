/*
 * Folders come before the writer and go after it, so the log has its place for the writer's whole
 * life.
 */
#include "logged_work.h"

#include "log_manager.h"

namespace testsupport {

bool LoggedWork::enter()
{
    if (!m_runtime.install() || !m_work.enter())
        return false;
    m_threadMessages = std::make_unique<ThreadMessages>();
    LogManager::createInstance();
    return true;
}

void LoggedWork::leave()
{
    LogManager::destroyInstance();
    m_threadMessages.reset();
    m_work.leave();
}

} // namespace testsupport
