// On a 1280 x 720 screen the main window leaves no side free for the pattern, measurement and
// sequence windows: each opens over the controls, beside the preview, which stays in sight (it
// shows what the panel shows), at least at its minimum size and on the screen.

#include "kelvane.h"

#include "folders.h"
#include "measure_panel.h"
#include "pattern_panel.h"
#include "scripted_board.h"
#include "sequence_panel.h"
#include "widgets.h"

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

using testsupport::button;

namespace {

constexpr QSize kScreen(1280, 720);

// The offscreen platform with one screen of kScreen, described in a file of its own.
bool useSmallScreen(QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("screen.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("{\"screens\": [{\"name\": \"small\", \"x\": 0, \"y\": 0, \"width\": %1, "
                              "\"height\": %2, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}")
                   .arg(kScreen.width())
                   .arg(kScreen.height())
                   .toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
    return true;
}

} // namespace

class TestWindowFit : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void previewStaysInSight_data();
    void previewStaysInSight();

  private:
    testsupport::RuntimeFolder m_runtime;
    testsupport::WorkFolder m_work;
};

void TestWindowFit::initTestCase()
{
    QVERIFY(m_runtime.install());
    QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry().size(), kScreen);
}

void TestWindowFit::init()
{
    QVERIFY(m_work.enter());
    testsupport::installScriptedBackend({"A1"});
}

void TestWindowFit::cleanup()
{
    m_work.leave();
}

void TestWindowFit::previewStaysInSight_data()
{
    QTest::addColumn<int>("x"); // of the main window
    // Where scripts/run.sh puts it (the emulator at its right), and centred as a window manager may.
    QTest::newRow("at the left") << 0;
    QTest::newRow("centred") << 139;
}

void TestWindowFit::previewStaysInSight()
{
    QFETCH(int, x);
    Kelvane w;
    w.move(x, 0);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QRect screen = w.screen()->availableGeometry();
    // No side of the main window has room for the others' minimum widths.
    QVERIFY2(screen.width() - w.frameGeometry().width() <
                 2 * w.findChild<PatternPanel *>()->minimumSizeHint().width(),
             "the main window leaves a side free: nothing to check");
    QWidget *previewFrame = w.findChild<QWidget *>(QStringLiteral("widget_28"));
    const QRect preview(previewFrame->mapToGlobal(QPoint(0, 0)), previewFrame->size());

    const QList<std::pair<const char *, QWidget *>> windows{
        {"pushButton_patterns", w.findChild<PatternPanel *>()},
        {"pushButton_measure_panel", w.findChild<MeasurePanel *>()},
        {"pushButton_sequence", w.findChild<SequencePanel *>()},
    };
    for (const auto &[opener, window] : windows) {
        button(w, opener)->click();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QRect frame = window->frameGeometry();
        QVERIFY2(!frame.intersects(preview), qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 covers the preview")
                                                            .arg(QLatin1String(opener))
                                                            .arg(frame.x())
                                                            .arg(frame.y())
                                                            .arg(frame.width())
                                                            .arg(frame.height())));
        QVERIFY2(screen.contains(frame), qPrintable(QStringLiteral("%1 %2,%3 %4x%5")
                                                        .arg(QLatin1String(opener))
                                                        .arg(frame.x())
                                                        .arg(frame.y())
                                                        .arg(frame.width())
                                                        .arg(frame.height())));
        const QSize minimum = window->minimumSizeHint();
        QVERIFY2(window->width() >= minimum.width() && window->height() >= minimum.height(), opener);
    }
}

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    if (!dir.isValid() || !useSmallScreen(dir))
        return 1;
    QApplication app(argc, argv);
    TestWindowFit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_fit.moc"
