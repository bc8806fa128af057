// Entry point: the command line, then the frameless main window, its helper and the native event
// filter.

#include "framelesshelper.h"
#include "kelvane.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QIcon>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_UNIX
#include "signal_watch.h"
#endif

namespace {
const char *const kProgram = "vexora";
const char *const kAppIcon = ":/Image/image_resource/logo.ico";
// The folder under the user's documents that the menu entry works in.
const char *const kDocumentsFolder = "Vexora";
constexpr int kTitleBarHeight = 30;
constexpr int kResizeMargin = 3;

constexpr int kExitNoDisplay = 1;
constexpr int kExitUsage = 2;

// Options that QApplication takes itself; accepted here and left in argv for it.
const char *const kQtValueOptions[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin",       "style",    "stylesheet", "session",
    "display",  "qwindowgeometry",    "qwindowicon",   "qwindowtitle", "geometry", "title",      "name"};
const char *const kQtFlagOptions[] = {"reverse", "nograb", "dograb", "sync", "widgetcount"};

enum class CommandLine
{
    Run,
    RunInDocuments, // --documents
    Done,           // help or version printed
    Usage,          // an unknown option or argument, already said
};

CommandLine parseCommandLine(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    // "-platform offscreen" as Qt spells its own options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Bench tool for the 360 x 360 display panel on its USB driver board. Keeps its "
                       "settings in ./config.ini and its log in ./Logs of the working folder."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption documents(
        QStringLiteral("documents"),
        QStringLiteral("Work in the Vexora folder of the user's documents folder (made if missing) instead "
                       "of the working folder, as the menu entry starts it."));
    parser.addOption(documents);
    for (const char *name : kQtValueOptions) {
        QCommandLineOption o(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
    }
    for (const char *name : kQtFlagOptions) {
        QCommandLineOption o(QString::fromLatin1(name));
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
    }

    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, qPrintable(parser.errorText()),
                     kProgram);
        return CommandLine::Usage;
    }
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        // Without an application object the parser cannot know the program's name.
        QString text = parser.helpText();
        text.replace(QLatin1String("<executable_name>"), QLatin1String(kProgram));
        std::fputs(qPrintable(text), stdout);
        return CommandLine::Done;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", kProgram, VEXORA_VERSION);
        return CommandLine::Done;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "%s: unexpected argument '%s'\nTry '%s --help'.\n", kProgram,
                     qPrintable(parser.positionalArguments().first()), kProgram);
        return CommandLine::Usage;
    }
    return parser.isSet(documents) ? CommandLine::RunInDocuments : CommandLine::Run;
}

// A menu entry starts the program in the home folder, or in "/": config.ini and Logs/ go to a folder
// of the user's own instead. When it cannot be made, the home folder serves, and the operator is told.
void enterDocumentsFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString folder = QDir(documents).filePath(QLatin1String(kDocumentsFolder));
    if (!documents.isEmpty() && QDir().mkpath(folder) && QDir::setCurrent(folder))
        return;
    const QString home = QDir::homePath();
    std::fprintf(stderr, "%s: cannot work in %s; working in %s instead\n", kProgram,
                 qPrintable(QDir::toNativeSeparators(folder)), qPrintable(QDir::toNativeSeparators(home)));
    QDir::setCurrent(home);
}

// Qt ends the process with its own report when no window system can be reached; the operator gets
// one line instead. Other messages of the start-up are passed on once it has succeeded.
QtMessageHandler g_previousHandler = nullptr;
QList<std::tuple<QtMsgType, QString, QString>> g_startupMessages;

void startupHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtFatalMsg) {
        const QByteArray display = qgetenv("DISPLAY");
        std::fprintf(stderr, "%s: cannot open a window: no display could be reached (DISPLAY=%s)\n", kProgram,
                     display.isEmpty() ? "<not set>" : display.constData());
        std::fflush(stderr);
        std::_Exit(kExitNoDisplay);
    }
    g_startupMessages.append({type, QString::fromLatin1(context.category), text});
}

void endStartup()
{
    qInstallMessageHandler(g_previousHandler);
    for (const auto &[type, category, text] : std::as_const(g_startupMessages)) {
        const QByteArray cat = category.toLatin1();
        const QMessageLogContext context(nullptr, 0, nullptr, cat.constData());
        qt_message_output(type, context, text);
    }
    g_startupMessages.clear();
}

} // namespace

int main(int argc, char *argv[])
{
    switch (parseCommandLine(argc, argv)) {
    case CommandLine::Done:
        return 0;
    case CommandLine::Usage:
        return kExitUsage;
    case CommandLine::RunInDocuments:
        enterDocumentsFolder();
        break;
    case CommandLine::Run:
        break;
    }

    // A no-op in Qt 6, where high-DPI scaling is always on; kept so older builds scale too.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QT_WARNING_POP

    g_previousHandler = qInstallMessageHandler(startupHandler);
    QApplication app(argc, argv);
    endStartup();
    QApplication::setWindowIcon(QIcon(QString::fromLatin1(kAppIcon)));
#ifdef Q_OS_UNIX
    // Watched before the window exists: a TERM during start-up (a logout) waits for the event loop
    // and closes the window then, instead of ending the process unsaved.
    platform::SignalWatch signalWatch;
#endif

    Kelvane window(nullptr);
    window.setWindowFlags(Qt::FramelessWindowHint);

    auto *helper = new FramelessHelper(&window);
    helper->attachTo(&window);
    helper->setTitleBarHeight(kTitleBarHeight);
    helper->setResizeMargin(kResizeMargin);
    helper->setMovable(true);
    helper->setResizable(true);
    helper->setMoveRubberBand(false);
    helper->setResizeRubberBand(true);

    window.show();
    app.installNativeEventFilter(&window);
#ifdef Q_OS_UNIX
    // Ctrl+C or a TERM from a script closes the window as the system would: no exit question, and
    // the usual teardown saves the settings and closes the board.
    QObject::connect(&signalWatch, &platform::SignalWatch::quitRequested, &window,
                     [&window] { window.close(); });
#endif
    return app.exec();
}
