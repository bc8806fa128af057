// vexora-cli: the panel board from the command line, without the window.

#include "cli_app.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vexora-cli"));
    return Cli::run(QCoreApplication::arguments().mid(1));
}
