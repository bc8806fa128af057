#include "password_prompt.h"

#include "admin_password.h"
#include "admin_throttle.h"
#include "log_manager.h"

#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace Cli {

namespace {
const char *const kPrompt = "Administrator password: ";
// The window's text for a refused password.
const char *const kPasswordError = "Password error!";

termios g_saved{};
} // namespace

HiddenInput::HiddenInput()
{
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &g_saved) != 0)
        return;
    termios quiet = g_saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    m_restore = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    std::cerr << kPrompt << std::flush;
}

HiddenInput::~HiddenInput()
{
    if (m_restore)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
}

bool readStdinLine(QString &line)
{
    std::string text;
    if (!std::getline(std::cin, text))
        return false;
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    line = QString::fromStdString(text);
    std::fill(text.begin(), text.end(), '\0');
    return true;
}

// Wrong tries count with the window's, so the command line is no way around the throttle.
Outcome askPassword(const std::function<bool(QString &)> &readLine)
{
    AdminThrottle throttle;
    const std::chrono::seconds left = throttle.waitLeft();
    if (left.count() > 0) {
        LogManager::instance()->addLog(QString::fromLatin1(AdminThrottleText::kLogWaiting).arg(left.count()));
        return fail(ExitStatus::PasswordRefused,
                    QString::fromLatin1(AdminThrottleText::kWait).arg(left.count()));
    }
    QString password;
    bool got = false;
    {
        const HiddenInput hidden;
        got = readLine(password);
    }
    if (!got)
        return fail(ExitStatus::PasswordRefused,
                    QStringLiteral("--calib needs the administrator password, and standard input ended"));
    const bool accepted = AdminPassword::verify(password);
    password.fill(QLatin1Char('\0'));
    if (accepted) {
        throttle.recordSuccess();
        return std::nullopt;
    }
    throttle.recordFailure();
    const int failures = throttle.failures();
    LogManager::instance()->addLog(QString::fromLatin1(AdminThrottleText::kLogWrong)
                                       .arg(failures)
                                       .arg(AdminThrottle::waitAfter(failures).count()));
    return fail(ExitStatus::PasswordRefused, QString::fromLatin1(kPasswordError));
}

} // namespace Cli
