#include "emulator_main.h"

#include "board_server.h"
#include "emulator_options.h"
#include "emulator_window.h"
#include "meter_server.h"
#include "panel_response.h"
#include "signal_watch.h"

#include <QApplication>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <memory>

namespace emulator {

namespace {

const char *const kProgram = "vexora-emulator";

void printError(const QString &text)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, text.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

int runEmulator(int argc, char **argv)
{
    // The command line is checked before any application object exists, so that a bad option is
    // reported the same way with or without a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    Options options;
    QString message;
    switch (parseOptions(arguments, &options, &message)) {
    case ParseResult::Help:
        std::fprintf(stdout, "%s", message.toLocal8Bit().constData());
        return kExitOk;
    case ParseResult::Error:
        printError(message);
        return kExitUsage;
    case ParseResult::Ok:
        break;
    }
    if (options.readMeter)
        return readMeter(options.serial) == 0 ? kExitOk : kExitFailure;

    // Headless needs no display at all, so it must not create a QApplication.
    if (!options.headless && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        printError(QStringLiteral("no display to show the window on; use --headless"));
        return kExitFailure;
    }
    std::unique_ptr<QCoreApplication> app;
    if (options.headless)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QLatin1String(kProgram));

    platform::SignalWatch signalWatch;
    QObject::connect(&signalWatch, &platform::SignalWatch::quitRequested, app.get(),
                     [](int) { QCoreApplication::quit(); });
    // A reader of the headless output that goes away must not kill the board: the write fails.
    std::signal(SIGPIPE, SIG_IGN);

    BoardServer server(options);
    QObject::connect(&server, &BoardServer::notice, app.get(), [](const QString &text) { printError(text); });
    if (!server.start(&message)) {
        printError(message);
        return kExitFailure;
    }
    // The photometer reads what the board has been sent up to the moment it is asked.
    PanelMeter meter(options.panelResponse);
    MeterServer meterServer(options.serial, [&] {
        server.takePending();
        return meterLine(meter.read(server.session().panel()));
    });
    if (!meterServer.start(&message)) {
        printError(message);
        return kExitFailure;
    }
    printError(QStringLiteral("board %1 listening on %2").arg(options.serial, server.socketPath()));

    std::unique_ptr<EmulatorWindow> window;
    if (!options.headless) {
        window = std::make_unique<EmulatorWindow>(server);
        if (options.size.isValid())
            window->resize(options.size.expandedTo(window->minimumSizeHint()));
        if (options.position)
            window->move(*options.position);
        window->show();
    }
    const int rc = app->exec();
    window.reset();
    return rc;
}

} // namespace emulator
