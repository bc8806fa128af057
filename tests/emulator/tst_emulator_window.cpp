// The emulator's window at the sizes scripts/run.sh gives it: side by side on a wide screen, and
// on a small one narrow enough to stand beside the tool, with the figures under the panel.

#include "board_server.h"
#include "emulator_options.h"
#include "emulator_window.h"

#include <device_packet.h>

#include <QScrollArea>
#include <QTest>

class TestEmulatorWindow : public QObject
{
    Q_OBJECT
  private slots:
    void arrangement_data();
    void arrangement();
};

void TestEmulatorWindow::arrangement_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("narrow");

    QTest::newRow("1920 x 1080: beside the tool") << QSize(902, 1040) << false;
    QTest::newRow("1280 x 720: beside the tool") << QSize(262, 650) << true;
    QTest::newRow("just too narrow for both") << QSize(600, 500) << true;
    QTest::newRow("below the tool") << QSize(1280, 420) << false;
}

void TestEmulatorWindow::arrangement()
{
    QFETCH(QSize, size);
    QFETCH(bool, narrow);
    emulator::Options options;
    emulator::BoardServer server(options);
    emulator::EmulatorWindow window(server);
    // As emulator_main applies --geometry: never below the minimum, which a narrow window allows.
    window.resize(size.expandedTo(window.minimumSizeHint()));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.size(), size);
    QCOMPARE(window.isNarrow(), narrow);

    auto *panel = window.findChild<emulator::PanelView *>();
    auto *figures = window.findChild<QScrollArea *>();
    QVERIFY(panel && figures);
    const QRect panelRect = panel->geometry();
    const QRect figuresRect = figures->geometry();
    QVERIFY(window.rect().contains(panelRect));
    QVERIFY(window.rect().contains(figuresRect));
    QVERIFY2(!panelRect.intersects(figuresRect), "the figures cover the panel");
    const int side = std::min(panelRect.width(), panelRect.height());
    if (narrow) {
        QVERIFY(figuresRect.top() > panelRect.bottom());
        // At least half the panel's size, and square enough that little of the height goes empty.
        QVERIFY(side >= DevicePacket::kFrameSide / 2);
        QVERIFY(panelRect.height() <= panelRect.width());
    } else {
        QVERIFY(figuresRect.left() > panelRect.right());
        QVERIFY(side >= DevicePacket::kFrameSide);
    }
}

QTEST_MAIN(TestEmulatorWindow)
#include "tst_emulator_window.moc"
