// vexora-admin-password: sets the administrator password of this installation. Reads the six
// digits twice without echo from a terminal, or one line (optionally followed by the same line
// again) from standard input otherwise, and stores only the Argon2id string.

#include "admin_password.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#include <sodium.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kExitRefused = 1;
constexpr int kExitFailed = 2;

// Echo is restored on every way out, a signal included.
struct termios g_savedTerminal;
volatile std::sig_atomic_t g_echoOff = 0;

void restoreTerminal()
{
    if (g_echoOff) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
        g_echoOff = 0;
    }
}

void onSignal(int sig)
{
    restoreTerminal();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void wipe(std::string &s)
{
    if (!s.empty())
        sodium_memzero(&s[0], s.size());
    s.clear();
}

// One line without its line end; false at end of input with nothing read.
bool readLine(std::string &line)
{
    line.clear();
    if (!std::getline(std::cin, line) && line.empty())
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

bool readHidden(const char *prompt, std::string &line)
{
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    struct termios hidden;
    if (tcgetattr(STDIN_FILENO, &g_savedTerminal) == 0) {
        hidden = g_savedTerminal;
        hidden.c_lflag &= ~tcflag_t(ECHO);
        hidden.c_lflag |= ECHONL;
        g_echoOff = 1;
        tcsetattr(STDIN_FILENO, TCSANOW, &hidden);
    }
    const bool ok = readLine(line);
    restoreTerminal();
    return ok;
}

int refuse(const char *why)
{
    std::fprintf(stderr, "%s Nothing was changed.\n", why);
    return kExitRefused;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vexora-admin-password"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VEXORA_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Sets the administrator password (six digits) that unlocks the calibration row of "
                       "Vexora on this installation."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption dirOption(
        QStringList{QStringLiteral("dir")},
        QStringLiteral("Folder of the system-wide settings, instead of the installation's (for staging an "
                       "image or a package)."),
        QStringLiteral("folder"));
    parser.addOption(dirOption);
    parser.process(app);
    if (parser.isSet(dirOption)) {
        // An empty name would be the working folder: never a place for the installation's password.
        if (parser.value(dirOption).trimmed().isEmpty())
            return refuse("--dir needs the name of a folder.");
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope,
                           QDir(parser.value(dirOption)).absolutePath());
    }

    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        std::signal(sig, onSignal);

    std::string first;
    std::string second;
    bool haveSecond = false;
    if (isatty(STDIN_FILENO)) {
        if (!readHidden("New administrator password (six digits): ", first))
            return refuse("No password given.");
        if (!AdminPassword::isWellFormed(QString::fromStdString(first))) {
            wipe(first);
            return refuse("The administrator password must be exactly six digits (0-9).");
        }
        if (!readHidden("Repeat the password: ", second)) {
            wipe(first);
            return refuse("The password was not repeated.");
        }
        haveSecond = true;
    } else {
        if (!readLine(first))
            return refuse("No password given on standard input.");
        haveSecond = readLine(second) && !second.empty();
    }

    const QString password = QString::fromStdString(first);
    const bool same = !haveSecond || second == first;
    wipe(first);
    wipe(second);
    if (!AdminPassword::isWellFormed(password))
        return refuse("The administrator password must be exactly six digits (0-9).");
    if (!same)
        return refuse("The two entries differ.");

    const QString path = QDir::toNativeSeparators(AdminPassword::storePath());
    switch (AdminPassword::store(password)) {
    case AdminPassword::StoreResult::Stored:
        std::printf("Administrator password set in %s\n", qPrintable(path));
        return 0;
    case AdminPassword::StoreResult::BadForm:
        return refuse("The administrator password must be exactly six digits (0-9).");
    case AdminPassword::StoreResult::HashFailed:
        std::fprintf(stderr, "The password could not be hashed (out of memory?). Nothing was changed.\n");
        return kExitFailed;
    case AdminPassword::StoreResult::WriteFailed:
        std::fprintf(stderr, "Cannot write %s (run as the administrator of this machine, or use --dir).\n",
                     qPrintable(path));
        return kExitFailed;
    }
    return kExitFailed;
}
