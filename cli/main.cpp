// vexora-cli: the panel board from the command line, without the window.

#include "cli_app.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <csignal>
#include <memory>

int main(int argc, char *argv[])
{
    // A script that stops reading must not kill the program before it has stopped the output: a
    // write to a closed pipe fails instead, and the shell ends the session.
    std::signal(SIGPIPE, SIG_IGN);
    QStringList words;
    for (int i = 1; i < argc; ++i)
        words << QString::fromLocal8Bit(argv[i]);
    // A PNG plot's text needs fonts, which only a GUI application has; its offscreen platform needs
    // no display. Everything else runs without one.
    std::unique_ptr<QCoreApplication> app;
    if (Cli::drawsPng(words)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("vexora-cli"));
    return Cli::run(QCoreApplication::arguments().mid(1));
}
