#include "password_prompt.h"

#include "admin_throttle.h"

#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace Cli {

namespace {
const char *const kPrompt = "Administrator password: ";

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
Outcome askPassword(const std::function<bool(QString &)> &readLine, const std::function<QString()> &whyNone)
{
    const AdminTry attempt = AdminThrottle().tryPassword([&readLine](QString &password) {
        const HiddenInput hidden;
        return readLine(password);
    });
    switch (attempt.result) {
    case AdminTry::Result::Accepted:
        return std::nullopt;
    case AdminTry::Result::NoAnswer:
        return fail(ExitStatus::PasswordRefused,
                    QStringLiteral("--calib needs the administrator password, and %1")
                        .arg(whyNone ? whyNone() : QStringLiteral("standard input ended")));
    case AdminTry::Result::Refused:
    case AdminTry::Result::NoPassword:
        break;
    }
    return fail(ExitStatus::PasswordRefused, attempt.text);
}

} // namespace Cli
