// FramelessHelper driven by synthetic mouse events on a frameless top-level widget.
#include "framelesshelper.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QRubberBand>
#include <QWidget>
#include <QtTest>

namespace {

// Tests a helper that moves, resizes and maximises a frameless widget by feeding that widget
// hand-built mouse and hover events. Before each test a fresh widget with an attached helper is
// shown at this rectangle, and the expected results are computed from it, so changing its numbers
// means recomputing the literal coordinates in the tests. Positions are given in global
// coordinates and turned into local ones just before sending. The outcome is read from the
// widget's geometry, cursor shape and window state, from a search for a visible rubber band, and
// from a count of events the widget itself received.
const QRect kStart(100, 100, 400, 300);
// With kStart, a margin of 3 makes x 100 to 103 the left zone and x 497 to 499 the right one.
constexpr int kMargin = 3;
// Local y 0 to 29 belongs to the title band; 30 is the first row below it.
constexpr int kTitle = 30;

// Counts the mouse events that get past the helper.
class Target : public QWidget
{
  public:
    Target() : QWidget(nullptr, Qt::FramelessWindowHint) {}
    // Zero after a gesture proves that the helper consumed the events, including those it did not
    // act on.
    int mouseEvents = 0;

  protected:
    void mousePressEvent(QMouseEvent *) override { ++mouseEvents; }
    void mouseReleaseEvent(QMouseEvent *) override { ++mouseEvents; }
    void mouseDoubleClickEvent(QMouseEvent *) override { ++mouseEvents; }
    void mouseMoveEvent(QMouseEvent *) override { ++mouseEvents; }
};

// Finds the band from outside the helper by scanning the top-level widgets. A hidden band is
// skipped, so a null result means either that no band exists or that it is not on screen.
QRubberBand *visibleBand()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        if (auto *band = qobject_cast<QRubberBand *>(w); band && band->isVisible())
            return band;
    }
    return nullptr;
}

} // namespace

class FramelessTest : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void hoverCursorAtTheMargins_data();
    void hoverCursorAtTheMargins();
    void drag_data();
    void drag();
    void resizeStopsAtTheMinimum();
    void resizePastTheOppositeEdgeIsIgnored();
    void resizeRubberBandAppliesOnRelease();
    void moveWithoutBandWhileResizeBandIsOn();
    void doubleClickTogglesMaximisedInTheTitleBand();
    void noResizeCursorWhileMaximised();
    void leaveRestoresCursorOnlyWhenNoButtonIsHeld();
    void otherButtonsAreConsumedWithoutEffect();
    void flagsAreReadAtEventTime();
    void attachTwiceDetachRestores();
    void classWideSettings();
    void widgetDestroyedWhileAttached();
    void helperOwnedByItsWidget();

  private:
    // These helpers stay outside the slots section because Qt Test runs the private slots as
    // tests. The two-argument drag() therefore shares its name with a test without being run as
    // one.
    void send(QEvent::Type type, QPoint global, Qt::MouseButton button = Qt::LeftButton);
    void hover(QPoint global);
    void drag(QPoint from, QPoint to);

    Target *m_widget = nullptr;
    FramelessHelper *m_helper = nullptr;
};

// Runs before every test and every data row. Margin and title height are shared by all helpers, as
// classWideSettings() shows, so setting them here also undoes the 7 and 50 which that test leaves
// behind.
void FramelessTest::init()
{
    m_widget = new Target;
    m_helper = new FramelessHelper(m_widget);
    m_helper->attachTo(m_widget);
    m_helper->setTitleBarHeight(kTitle);
    m_helper->setResizeMargin(kMargin);
    m_widget->setGeometry(kStart);
    m_widget->show();
    // The events are sent directly, but geometry and window state are only dependable once the
    // window is on screen. The comparison after it stops the test early if the window manager
    // placed the widget elsewhere, since the coordinates would then miss their zones.
    QVERIFY(QTest::qWaitForWindowExposed(m_widget));
    QCOMPARE(m_widget->frameGeometry(), kStart);
}

void FramelessTest::cleanup()
{
    delete m_widget; // takes the helper with it
    m_widget = nullptr;
    m_helper = nullptr;
}

// Builds one mouse event and delivers it synchronously, so its effect can be checked on the next
// line. The local position is computed from the widget's current geometry, which keeps it right
// after the window has moved or grown.
void FramelessTest::send(QEvent::Type type, QPoint global, Qt::MouseButton button)
{
    const QPointF local = global - m_widget->geometry().topLeft();
    // Moves and releases report no held button. A drag therefore only works if the helper
    // remembers the earlier press and does not look at the buttons of the move. For a move the
    // button argument has no effect at all.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease || type == QEvent::MouseMove
                                      ? Qt::MouseButtons{}
                                      : Qt::MouseButtons{button};
    QMouseEvent event(type, local, local, QPointF(global), type == QEvent::MouseMove ? Qt::NoButton : button,
                      held, Qt::NoModifier);
    QApplication::sendEvent(m_widget, &event);
}

void FramelessTest::hover(QPoint global)
{
    const QPointF local = global - m_widget->geometry().topLeft();
    // The old position equals the new one, so nothing here may depend on the distance hovered.
    QHoverEvent event(QEvent::HoverMove, local, QPointF(global), local);
    QApplication::sendEvent(m_widget, &event);
}

// One press, one move and one release, with the release at the point of the move. Tests that need
// to look at the state in the middle of a drag send the three events themselves.
void FramelessTest::drag(QPoint from, QPoint to)
{
    send(QEvent::MouseButtonPress, from);
    send(QEvent::MouseMove, to);
    send(QEvent::MouseButtonRelease, to);
}

void FramelessTest::hoverCursorAtTheMargins_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<int>("shape");

    // x1 and y1 are 500 and 400, one past the last column and row, unlike QRect::right() and
    // bottom(), which give 499 and 399.
    const int x0 = kStart.x(), y0 = kStart.y(), x1 = kStart.x() + kStart.width(),
              y1 = kStart.y() + kStart.height();
    const int mx = x0 + 200, my = y0 + 150;
    // Left and top zones are margin + 1 deep, right and bottom zones margin deep.
    QTest::newRow("left, first column") << QPoint(x0, my) << int(Qt::SizeHorCursor);
    // x 103 is the last column that still resizes and x 104 in the next row is the first that does
    // not. On the right side the same pair is 497 and 496.
    QTest::newRow("left, x0 + m") << QPoint(x0 + kMargin, my) << int(Qt::SizeHorCursor);
    QTest::newRow("left, x0 + m + 1") << QPoint(x0 + kMargin + 1, my) << int(Qt::ArrowCursor);
    QTest::newRow("right, last column") << QPoint(x1 - 1, my) << int(Qt::SizeHorCursor);
    QTest::newRow("right, x0 + w - m") << QPoint(x1 - kMargin, my) << int(Qt::SizeHorCursor);
    QTest::newRow("right, x0 + w - m - 1") << QPoint(x1 - kMargin - 1, my) << int(Qt::ArrowCursor);
    QTest::newRow("top, y0 + m") << QPoint(mx, y0 + kMargin) << int(Qt::SizeVerCursor);
    QTest::newRow("top, y0 + m + 1") << QPoint(mx, y0 + kMargin + 1) << int(Qt::ArrowCursor);
    QTest::newRow("bottom, last row") << QPoint(mx, y1 - 1) << int(Qt::SizeVerCursor);
    QTest::newRow("bottom, y0 + h - m - 1") << QPoint(mx, y1 - kMargin - 1) << int(Qt::ArrowCursor);
    QTest::newRow("top-left corner") << QPoint(x0 + kMargin, y0 + kMargin) << int(Qt::SizeFDiagCursor);
    QTest::newRow("bottom-right corner") << QPoint(x1 - 1, y1 - 1) << int(Qt::SizeFDiagCursor);
    QTest::newRow("top-right corner") << QPoint(x1 - kMargin, y0) << int(Qt::SizeBDiagCursor);
    QTest::newRow("bottom-left corner") << QPoint(x0, y1 - kMargin) << int(Qt::SizeBDiagCursor);
    // (104, 103) is one column outside the left zone but still in the top zone, so it counts as a
    // plain top edge and not as a corner.
    QTest::newRow("beside the top-left corner")
        << QPoint(x0 + kMargin + 1, y0 + kMargin) << int(Qt::SizeVerCursor);
    QTest::newRow("inside") << QPoint(mx, my) << int(Qt::ArrowCursor);
}

void FramelessTest::hoverCursorAtTheMargins()
{
    QFETCH(QPoint, at);
    QFETCH(int, shape);

    // Each position is checked twice, once through a hover event and once through a mouse move
    // without a button, because both have to lead to the same cursor.
    for (bool viaHover : {true, false}) {
        // Drops the cursor left by the previous pass; otherwise the check for the starting edge
        // could succeed on a stale shape.
        m_widget->unsetCursor();
        // Start from an edge so that "no edge" must also take our cursor back.
        hover(QPoint(kStart.x(), kStart.y() + 150));
        QCOMPARE(m_widget->cursor().shape(), Qt::SizeHorCursor);
        if (viaHover)
            hover(at);
        else
            send(QEvent::MouseMove, at, Qt::NoButton);
        QVERIFY2(int(m_widget->cursor().shape()) == shape, viaHover ? "hover" : "move");
    }
}

void FramelessTest::drag_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QRect>("expected");

    // kStart spans x 100..499 and y 100..399 (inclusive edges).
    QTest::newRow("title band moves") << QPoint(250, 115) << QPoint(260, 135) << QRect(110, 120, 400, 300);
    // Local y 29 is the last row of the band. The pointer moves by (-10, -20), which takes the
    // top-left corner from (100, 100) to (90, 80).
    QTest::newRow("title band, local y 29")
        << QPoint(250, 129) << QPoint(240, 109) << QRect(90, 80, 400, 300);
    QTest::newRow("below the band, local y 30") << QPoint(250, 130) << QPoint(260, 160) << kStart;
    // The edge jumps to the pointer and does not keep the grab offset: pressed at 103 and moved to
    // 90, the left edge lands on 90, not on 87. The vertical part of the movement is ignored.
    QTest::newRow("left edge") << QPoint(103, 250) << QPoint(90, 260)
                               << QRect(QPoint(90, 100), QPoint(499, 399));
    QTest::newRow("right edge") << QPoint(498, 250) << QPoint(520, 240)
                                << QRect(QPoint(100, 100), QPoint(520, 399));
    // Local y 1 lies in both the top zone and the title band, and resizing has to win. As a move,
    // the same drag would have shifted the window by (10, -11).
    QTest::newRow("top edge inside the title band resizes")
        << QPoint(250, 101) << QPoint(260, 90) << QRect(QPoint(100, 90), QPoint(499, 399));
    QTest::newRow("bottom edge") << QPoint(250, 398) << QPoint(250, 420)
                                 << QRect(QPoint(100, 100), QPoint(499, 420));
    // A corner drag sets two edges from one point, x for the left or right edge and y for the top
    // or bottom, while the opposite corner stays fixed.
    QTest::newRow("top-left") << QPoint(101, 101) << QPoint(90, 80)
                              << QRect(QPoint(90, 80), QPoint(499, 399));
    QTest::newRow("top-right") << QPoint(499, 101) << QPoint(510, 90)
                               << QRect(QPoint(100, 90), QPoint(510, 399));
    QTest::newRow("bottom-left") << QPoint(101, 398) << QPoint(95, 410)
                                 << QRect(QPoint(95, 100), QPoint(499, 410));
    QTest::newRow("bottom-right") << QPoint(499, 399) << QPoint(520, 420)
                                  << QRect(QPoint(100, 100), QPoint(520, 420));
    QTest::newRow("elsewhere does nothing") << QPoint(250, 250) << QPoint(300, 300) << kStart;
}

void FramelessTest::drag()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QRect, expected);
    drag(from, to);
    QCOMPARE(m_widget->frameGeometry(), expected);
    // This also holds for the rows where the geometry stays put: a drag in the middle of the
    // widget is swallowed as well.
    QCOMPARE(m_widget->mouseEvents, 0);
    QVERIFY(!visibleBand());
}

void FramelessTest::resizeStopsAtTheMinimum()
{
    m_widget->setMinimumSize(300, 200);
    // Right edge leftwards: 499 -> 420 keeps 321 px; the next step would give 291, so the edge stays at 420.
    send(QEvent::MouseButtonPress, QPoint(498, 250));
    send(QEvent::MouseMove, QPoint(420, 250));
    QCOMPARE(m_widget->frameGeometry(), QRect(QPoint(100, 100), QPoint(420, 399)));
    // The step is refused as a whole and not clamped. Clamping to 300 px would have put the right
    // edge at 399.
    send(QEvent::MouseMove, QPoint(390, 250));
    QCOMPARE(m_widget->frameGeometry(), QRect(QPoint(100, 100), QPoint(420, 399)));
    send(QEvent::MouseButtonRelease, QPoint(390, 250));

    // Top edge downwards: the top stays where the last allowed move put it.
    send(QEvent::MouseButtonPress, QPoint(250, 101));
    // From 150 to 399 leaves 250 rows, above the minimum of 200. The next move to 260 would leave
    // 140 and is refused.
    send(QEvent::MouseMove, QPoint(250, 150));
    QCOMPARE(m_widget->frameGeometry(), QRect(QPoint(100, 150), QPoint(420, 399)));
    send(QEvent::MouseMove, QPoint(250, 260));
    QCOMPARE(m_widget->frameGeometry(), QRect(QPoint(100, 150), QPoint(420, 399)));
    send(QEvent::MouseButtonRelease, QPoint(250, 260));
}

void FramelessTest::resizePastTheOppositeEdgeIsIgnored()
{
    send(QEvent::MouseButtonPress, QPoint(101, 250));
    // A left edge at 600 with the right edge still at 499 would give a width of -100, so the
    // window keeps its last good rectangle and the drag stays active.
    send(QEvent::MouseMove, QPoint(600, 250));
    QCOMPARE(m_widget->frameGeometry(), kStart);
    // The drag goes on from there once the rectangle is valid again.
    send(QEvent::MouseMove, QPoint(150, 250));
    QCOMPARE(m_widget->frameGeometry(), QRect(QPoint(150, 100), QPoint(499, 399)));
    send(QEvent::MouseButtonRelease, QPoint(150, 250));
}

void FramelessTest::resizeRubberBandAppliesOnRelease()
{
    m_helper->setResizeRubberBand(true);
    QVERIFY(m_helper->resizeRubberBand());

    send(QEvent::MouseButtonPress, QPoint(499, 250));
    QRubberBand *band = visibleBand();
    QVERIFY2(band, "shown on the press alone");
    QCOMPARE(band->geometry(), kStart);
    send(QEvent::MouseMove, QPoint(540, 250));
    QCOMPARE(band->geometry(), QRect(QPoint(100, 100), QPoint(540, 399)));
    // While the band follows the pointer the window must not change; it takes over the band's
    // rectangle only on release.
    QCOMPARE(m_widget->frameGeometry(), kStart);
    send(QEvent::MouseButtonRelease, QPoint(540, 250));
    QVERIFY(!visibleBand());
    QCOMPARE(m_widget->frameGeometry(), QRect(QPoint(100, 100), QPoint(540, 399)));

    // A press and release without moving re-applies the unchanged geometry.
    const QRect now = m_widget->frameGeometry();
    // The press is at x 101 while the left edge is at 100. Without a move the edge must not jump
    // to the pointer, so the release applies the band's starting rectangle.
    send(QEvent::MouseButtonPress, QPoint(101, 250));
    QVERIFY(visibleBand());
    send(QEvent::MouseButtonRelease, QPoint(101, 250));
    QCOMPARE(m_widget->frameGeometry(), now);

    // Switching both bands off deletes the band.
    QPointer<QRubberBand> guard(band);
    m_helper->setResizeRubberBand(false);
    QVERIFY(guard.isNull());
}

void FramelessTest::moveWithoutBandWhileResizeBandIsOn()
{
    // The two band settings are independent. With only the resize band on, a move must shift the
    // window live and show no band.
    m_helper->setMoveRubberBand(false);
    m_helper->setResizeRubberBand(true);
    send(QEvent::MouseButtonPress, QPoint(250, 115));
    QVERIFY(!visibleBand());
    send(QEvent::MouseMove, QPoint(270, 125));
    QCOMPARE(m_widget->frameGeometry(), kStart.translated(20, 10));
    send(QEvent::MouseButtonRelease, QPoint(270, 125));
    QCOMPARE(m_widget->frameGeometry(), kStart.translated(20, 10));

    // With the move band on, the band moves and the window follows on release.
    m_helper->setMoveRubberBand(true);
    send(QEvent::MouseButtonPress, QPoint(270, 125));
    QRubberBand *band = visibleBand();
    QVERIFY(band);
    send(QEvent::MouseMove, QPoint(300, 125));
    // The window already stood at (20, 10) from the first drag. Moving the pointer from 270 to 300
    // adds 30 in x, which makes (50, 10) relative to kStart.
    QCOMPARE(band->geometry(), kStart.translated(50, 10));
    QCOMPARE(m_widget->frameGeometry(), kStart.translated(20, 10));
    send(QEvent::MouseButtonRelease, QPoint(300, 125));
    QCOMPARE(m_widget->frameGeometry(), kStart.translated(50, 10));
}

void FramelessTest::doubleClickTogglesMaximisedInTheTitleBand()
{
    // Local y 30 is just below the band and must not toggle; local y 29, used next, must.
    send(QEvent::MouseButtonDblClick, QPoint(250, 100 + kTitle));
    QVERIFY(!m_widget->isMaximized());
    send(QEvent::MouseButtonDblClick, QPoint(250, 100 + kTitle - 1));
    QVERIFY(m_widget->isMaximized());
    // Below the band nothing happens, also while maximised.
    const QPoint below = m_widget->geometry().topLeft() + QPoint(150, kTitle + 10);
    send(QEvent::MouseButtonDblClick, below);
    QVERIFY(m_widget->isMaximized());
    send(QEvent::MouseButtonDblClick, m_widget->geometry().topLeft() + QPoint(150, 5));
    QVERIFY(!m_widget->isMaximized());
    QCOMPARE(m_widget->mouseEvents, 0);
}

void FramelessTest::noResizeCursorWhileMaximised()
{
    // Starts with a resize cursor in place, so the test also shows that a hover at the edge of a
    // maximised window takes it back, not merely that none is set.
    hover(QPoint(101, 250));
    QCOMPARE(m_widget->cursor().shape(), Qt::SizeHorCursor);
    m_widget->showMaximized();
    QVERIFY(m_widget->isMaximized());
    const QRect frame = m_widget->frameGeometry();
    hover(QPoint(frame.left(), frame.center().y()));
    QCOMPARE(m_widget->cursor().shape(), Qt::ArrowCursor);
    hover(frame.topLeft());
    QCOMPARE(m_widget->cursor().shape(), Qt::ArrowCursor);
}

void FramelessTest::leaveRestoresCursorOnlyWhenNoButtonIsHeld()
{
    QEvent leave(QEvent::Leave);
    hover(QPoint(101, 250));
    QCOMPARE(m_widget->cursor().shape(), Qt::SizeHorCursor);
    QApplication::sendEvent(m_widget, &leave);
    QCOMPARE(m_widget->cursor().shape(), Qt::ArrowCursor);

    hover(QPoint(101, 250));
    send(QEvent::MouseButtonPress, QPoint(101, 250));
    // During a drag the pointer can leave the widget, for example when the window lags behind it.
    // The resize cursor has to stay until the button is released.
    QApplication::sendEvent(m_widget, &leave);
    QCOMPARE(m_widget->cursor().shape(), Qt::SizeHorCursor);
    send(QEvent::MouseButtonRelease, QPoint(101, 250));

    // A cursor the widget set itself survives hovering away from the edges.
    m_widget->unsetCursor();
    // Lets the helper see the pointer away from the edges before the widget sets a cursor of its
    // own. After that the helper has no cursor left to take back and must leave the wait cursor
    // alone.
    hover(QPoint(250, 250));
    m_widget->setCursor(Qt::WaitCursor);
    hover(QPoint(260, 250));
    QCOMPARE(m_widget->cursor().shape(), Qt::WaitCursor);
}

void FramelessTest::otherButtonsAreConsumedWithoutEffect()
{
    // With the band on, a resize wrongly started by the right button would show at the press
    // already, before any move.
    m_helper->setResizeRubberBand(true);
    for (QEvent::Type type :
         {QEvent::MouseButtonPress, QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease})
        send(type, QPoint(250, 110), Qt::RightButton);
    send(QEvent::MouseButtonPress, QPoint(101, 250), Qt::RightButton);
    QVERIFY(!visibleBand());
    // If the right press had begun a drag at the left edge, this move would widen the window to x
    // 50.
    send(QEvent::MouseMove, QPoint(50, 250), Qt::NoButton);
    QCOMPARE(m_widget->frameGeometry(), kStart);
    QVERIFY(!m_widget->isMaximized());
    QCOMPARE(m_widget->mouseEvents, 0);
}

void FramelessTest::flagsAreReadAtEventTime()
{
    // The flags change after attachTo(), so the helper has to look them up for each event instead
    // of fixing its behaviour when it is attached.
    m_helper->setMovable(false);
    m_helper->setResizable(false);
    QVERIFY(!m_helper->movable() && !m_helper->resizable());
    drag(QPoint(250, 115), QPoint(280, 140));
    drag(QPoint(101, 250), QPoint(50, 250));
    QCOMPARE(m_widget->frameGeometry(), kStart);
    hover(QPoint(101, 250));
    QCOMPARE(m_widget->cursor().shape(), Qt::ArrowCursor);
    // A double-click in the band still toggles: it does not depend on the movable flag.
    send(QEvent::MouseButtonDblClick, QPoint(250, 110));
    QVERIFY(m_widget->isMaximized());
}

void FramelessTest::attachTwiceDetachRestores()
{
    Target other;
    other.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    const Qt::WindowFlags atAttach = other.windowFlags();
    FramelessHelper helper;
    helper.attachTo(&other);
    // The second call must not record the widget's state again. It would store mouse tracking and
    // hover as already on, and detachFrom() would then leave them on.
    helper.attachTo(&other);
    QVERIFY(other.testAttribute(Qt::WA_MouseTracking));
    QVERIFY(other.testAttribute(Qt::WA_Hover));
    // Drops the stay-on-top hint while attached. Detaching must bring back the flags found at
    // attach time, not the current ones.
    other.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);

    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&other, &press);
    QCOMPARE(other.mouseEvents, 0);

    helper.detachFrom(&other);
    QCOMPARE(other.windowFlags(), atAttach);
    QVERIFY(!other.testAttribute(Qt::WA_MouseTracking));
    QVERIFY(!other.testAttribute(Qt::WA_Hover));
    // A single detach undoes both attach calls: the same press that was swallowed before now
    // reaches the widget.
    QApplication::sendEvent(&other, &press);
    QCOMPARE(other.mouseEvents, 1);
    helper.detachFrom(&other); // not attached any more: ignored
}

void FramelessTest::classWideSettings()
{
    // This helper is attached to no widget; what it sets must still reach the helper from init().
    FramelessHelper second;
    second.setResizeMargin(7);
    QCOMPARE(FramelessHelper::resizeMargin(), 7);
    // The first helper's widget now has 8-pixel left and top zones.
    hover(QPoint(107, 250));
    QCOMPARE(m_widget->cursor().shape(), Qt::SizeHorCursor);
    // Zero is refused for both settings and the previous values stay in force.
    second.setResizeMargin(0);
    second.setTitleBarHeight(0);
    QCOMPARE(FramelessHelper::resizeMargin(), 7);
    QCOMPARE(FramelessHelper::titleBarHeight(), kTitle);
    second.setTitleBarHeight(50);
    // Local y 45 is in the band only at the new height of 50, so the move by 10 rows proves that
    // the first helper uses it.
    drag(QPoint(250, 145), QPoint(250, 155));
    QCOMPARE(m_widget->frameGeometry(), kStart.translated(0, 10));
}

// Here the widget dies first and the helper, a local object, only at the end of the function. Its
// destructor then runs while the widget it was attached to no longer exists.
void FramelessTest::widgetDestroyedWhileAttached()
{
    FramelessHelper helper;
    helper.setResizeRubberBand(true);
    auto *w = new Target;
    helper.attachTo(w);
    delete w;
    // The helper must neither touch the dead widget now nor when it goes.
    QVERIFY(!visibleBand());
}

// The opposite case to the test above: the helper is a child of the widget, so it is destroyed in
// the middle of the widget's own destruction while still attached to it.
void FramelessTest::helperOwnedByItsWidget()
{
    auto *w = new Target;
    auto *helper = new FramelessHelper(w);
    helper->attachTo(w);
    helper->setMoveRubberBand(true);
    w->setGeometry(kStart);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QPointer<FramelessHelper> guard(helper);
    delete w;
    QVERIFY(guard.isNull());
}

// The class with Q_OBJECT is defined in this source file, so moc's output has to be included after
// it.
QTEST_MAIN(FramelessTest)
#include "tst_ui_frameless.moc"
