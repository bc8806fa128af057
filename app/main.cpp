// Entry point: the frameless main window, its helper and the native event filter.

#include "framelesshelper.h"
#include "kelvane.h"

#include <QApplication>
#include <QIcon>

#ifdef Q_OS_UNIX
#include "signal_watch.h"
#endif

namespace {
const char *const kAppIcon = ":/Image/image_resource/logo.ico";
constexpr int kTitleBarHeight = 30;
constexpr int kResizeMargin = 3;
} // namespace

int main(int argc, char *argv[])
{
    // A no-op in Qt 6, where high-DPI scaling is always on; kept so older builds scale too.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QT_WARNING_POP

    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QString::fromLatin1(kAppIcon)));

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
    platform::SignalWatch signalWatch;
    QObject::connect(&signalWatch, &platform::SignalWatch::quitRequested, &window,
                     [&window] { window.close(); });
#endif
    return app.exec();
}
