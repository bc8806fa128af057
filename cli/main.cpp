// vexora-cli: the panel board from the command line, without the window.

#include "cli_app.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char *argv[])
{
    // A script that stops reading must not kill the program before it has stopped the output: a
    // write to a closed pipe fails instead, and the shell ends the session.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vexora-cli"));
    return Cli::run(QCoreApplication::arguments().mid(1));
}
