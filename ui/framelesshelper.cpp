#include "framelesshelper.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QRubberBand>
#include <QWidget>
#include <QWindow>

namespace {

constexpr int kDefaultResizeMargin = 5;
constexpr int kDefaultTitleBarHeight = 30;

int s_resizeMargin = kDefaultResizeMargin;
int s_titleBarHeight = kDefaultTitleBarHeight;
FramelessHelper::SystemMoves s_systemMoves = FramelessHelper::SystemMoves::Auto;

bool startWithWindowSystem(QWindow *window, Qt::Edges edges)
{
    return edges ? window->startSystemResize(edges) : window->startSystemMove();
}

FramelessHelper::SystemMove &systemMove()
{
    static FramelessHelper::SystemMove start = startWithWindowSystem;
    return start;
}

Qt::Edges edgesOf(const EdgeHit &hit)
{
    Qt::Edges edges;
    if (hit.left)
        edges |= Qt::LeftEdge;
    if (hit.right)
        edges |= Qt::RightEdge;
    if (hit.top)
        edges |= Qt::TopEdge;
    if (hit.bottom)
        edges |= Qt::BottomEdge;
    return edges;
}

} // namespace

void EdgeHit::clear()
{
    *this = EdgeHit{};
}

void EdgeHit::compute(const QPoint &p, const QRect &r)
{
    const int m = s_resizeMargin;
    const int x0 = r.x();
    const int y0 = r.y();
    const int w = r.width();
    const int h = r.height();

    // Each test looks at one coordinate only, inclusive at both ends.
    left = p.x() >= x0 && p.x() <= x0 + m;
    right = p.x() >= x0 + w - m && p.x() <= x0 + w;
    top = p.y() >= y0 && p.y() <= y0 + m;
    bottom = p.y() >= y0 + h - m && p.y() <= y0 + h;
    topLeft = left && top;
    bottomLeft = left && bottom;
    topRight = right && top;
    bottomRight = right && bottom;
    anyEdge = left || right || top || bottom;
}

struct FramelessWidgetState;

struct FramelessHelperState
{
    QHash<QWidget *, FramelessWidgetState *> widgets;
    bool movable = true;
    bool resizable = true;
    bool resizeRubberBand = false;
    bool moveRubberBand = false;
};

struct FramelessWidgetState
{
    FramelessWidgetState(FramelessHelperState *owner, QWidget *widget)
        : owner(owner), widget(widget), savedFlags(widget->windowFlags())
    {
    }
    ~FramelessWidgetState() { delete rubberBand; }
    FramelessWidgetState(const FramelessWidgetState &) = delete;
    FramelessWidgetState &operator=(const FramelessWidgetState &) = delete;

    void handleEvent(QEvent *event);
    void syncRubberBand();
    void restore();

    FramelessHelperState *owner;
    QRubberBand *rubberBand = nullptr;
    QWidget *widget;
    QPoint dragOffset;
    EdgeHit pressHit;
    EdgeHit hoverHit;
    bool leftPressed = false;
    bool cursorChanged = false;
    bool titlePressed = false;
    Qt::WindowFlags savedFlags;

  private:
    void press(QMouseEvent *event);
    void release(QMouseEvent *event);
    void doubleClick(QMouseEvent *event);
    void updateCursor(const QPoint &global);
    void moveTo(const QPoint &global);
    void resizeTo(const QPoint &global);
};

void FramelessWidgetState::syncRubberBand()
{
    if (!owner->resizeRubberBand && !owner->moveRubberBand) {
        delete rubberBand;
        rubberBand = nullptr;
    } else if (!rubberBand) {
        // No parent: a top-level band placed in global coordinates, like the frame geometry.
        rubberBand = new QRubberBand(QRubberBand::Rectangle);
    }
}

void FramelessWidgetState::restore()
{
    widget->setAttribute(Qt::WA_MouseTracking, false);
    widget->setWindowFlags(savedFlags);
    widget->setAttribute(Qt::WA_Hover, false);
    delete rubberBand;
    rubberBand = nullptr;
}

void FramelessWidgetState::handleEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        press(static_cast<QMouseEvent *>(event));
        break;
    case QEvent::MouseButtonRelease:
        release(static_cast<QMouseEvent *>(event));
        break;
    case QEvent::MouseButtonDblClick:
        doubleClick(static_cast<QMouseEvent *>(event));
        break;
    case QEvent::MouseMove: {
        const QPoint global = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
        if (leftPressed) {
            // An edge press inside the title-bar band resizes; it never moves.
            if (owner->resizable && pressHit.anyEdge)
                resizeTo(global);
            else if (owner->movable && titlePressed)
                moveTo(global);
        } else if (owner->resizable) {
            updateCursor(global);
        }
        break;
    }
    case QEvent::HoverMove:
        if (owner->resizable)
            updateCursor(widget->mapToGlobal(static_cast<QHoverEvent *>(event)->position().toPoint()));
        break;
    case QEvent::Leave:
        if (!leftPressed)
            widget->unsetCursor();
        break;
    default:
        break;
    }
}

void FramelessWidgetState::press(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    leftPressed = true;
    titlePressed = event->position().toPoint().y() < s_titleBarHeight;
    const QRect frame = widget->frameGeometry();
    const QPoint global = event->globalPosition().toPoint();
    pressHit.compute(global, frame);
    dragOffset = global - frame.topLeft();

    if (FramelessHelper::usesSystemMoves() && widget->windowHandle() && !widget->isMaximized() &&
        !widget->isFullScreen()) {
        const bool resize = owner->resizable && pressHit.anyEdge;
        const bool move = !pressHit.anyEdge && owner->movable && titlePressed;
        if ((resize || move) &&
            systemMove()(widget->windowHandle(), resize ? edgesOf(pressHit) : Qt::Edges())) {
            // The compositor has the pointer now; no arithmetic follows this press.
            leftPressed = false;
            titlePressed = false;
            pressHit.clear();
            return;
        }
    }

    const bool wantBand = pressHit.anyEdge ? owner->resizeRubberBand : owner->moveRubberBand;
    if (wantBand && rubberBand) {
        rubberBand->setGeometry(frame);
        rubberBand->show();
    }
}

void FramelessWidgetState::release(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    leftPressed = false;
    titlePressed = false;
    pressHit.clear();
    if (rubberBand && rubberBand->isVisible()) {
        rubberBand->hide();
        widget->setGeometry(rubberBand->geometry());
    }
}

void FramelessWidgetState::doubleClick(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    titlePressed = event->position().toPoint().y() < s_titleBarHeight;
    if (!titlePressed)
        return;
    if (widget->isMaximized())
        widget->showNormal();
    else
        widget->showMaximized();
}

void FramelessWidgetState::updateCursor(const QPoint &global)
{
    // A maximised or full-screen window cannot be resized by its edges, so it shows no resize cursor.
    if (widget->isFullScreen() || widget->isMaximized()) {
        if (cursorChanged)
            widget->unsetCursor();
        return;
    }

    hoverHit.compute(global, widget->frameGeometry());
    Qt::CursorShape shape;
    if (hoverHit.topLeft || hoverHit.bottomRight) {
        shape = Qt::SizeFDiagCursor;
    } else if (hoverHit.topRight || hoverHit.bottomLeft) {
        shape = Qt::SizeBDiagCursor;
    } else if (hoverHit.left || hoverHit.right) {
        shape = Qt::SizeHorCursor;
    } else if (hoverHit.top || hoverHit.bottom) {
        shape = Qt::SizeVerCursor;
    } else {
        // Only take back a cursor we set; one set by the widget's own code stays.
        if (cursorChanged) {
            widget->unsetCursor();
            cursorChanged = false;
        }
        return;
    }
    widget->setCursor(shape);
    cursorChanged = true;
}

void FramelessWidgetState::moveTo(const QPoint &global)
{
    const QPoint topLeft = global - dragOffset;
    if (owner->moveRubberBand && rubberBand)
        rubberBand->move(topLeft);
    else
        widget->move(topLeft);
}

void FramelessWidgetState::resizeTo(const QPoint &global)
{
    const bool band = owner->resizeRubberBand && rubberBand;
    QWidget *source = band ? static_cast<QWidget *>(rubberBand) : widget;
    // The band is placed by its geometry; its frame, where the platform gives it one, would grow it each
    // move.
    const QRect old = band ? rubberBand->geometry() : widget->frameGeometry();
    int left = old.left();
    int top = old.top();
    int right = old.right();
    int bottom = old.bottom();
    const int minW = widget->minimumWidth();
    const int minH = widget->minimumHeight();

    // Corners first, so a corner zone wins over the two edges it joins.
    if (pressHit.topLeft) {
        left = global.x();
        top = global.y();
    } else if (pressHit.bottomLeft) {
        left = global.x();
        bottom = global.y();
    } else if (pressHit.topRight) {
        right = global.x();
        top = global.y();
    } else if (pressHit.bottomRight) {
        right = global.x();
        bottom = global.y();
    } else if (pressHit.left) {
        left = global.x();
    } else if (pressHit.right) {
        right = global.x();
    } else if (pressHit.top) {
        top = global.y();
    } else if (pressHit.bottom) {
        bottom = global.y();
    }

    QRect next(QPoint(left, top), QPoint(right, bottom));
    if (!next.isValid())
        return;
    // Below the minimum the dragged edge stays where the previous move left it.
    if (next.width() < minW) {
        if (left == old.left())
            next.setRight(old.right());
        else
            next.setLeft(old.left());
    }
    if (next.height() < minH) {
        if (top == old.top())
            next.setBottom(old.bottom());
        else
            next.setTop(old.top());
    }
    source->setGeometry(next);
}

FramelessHelper::FramelessHelper(QObject *parent)
    : QObject(parent), d(std::make_unique<FramelessHelperState>())
{
}

FramelessHelper::~FramelessHelper()
{
    const auto states = d->widgets;
    d->widgets.clear();
    for (FramelessWidgetState *state : states) {
        state->restore();
        delete state;
    }
}

void FramelessHelper::attachTo(QWidget *widget)
{
    if (!widget || d->widgets.contains(widget))
        return;
    auto *state = new FramelessWidgetState(d.get(), widget);
    widget->setAttribute(Qt::WA_MouseTracking, true);
    widget->setAttribute(Qt::WA_Hover, true);
    state->syncRubberBand();
    d->widgets.insert(widget, state);
    widget->installEventFilter(this);
    // A widget destroyed while attached must not leave a dangling entry behind.
    connect(widget, &QObject::destroyed, this, [this, widget] { forget(widget, false); });
}

void FramelessHelper::detachFrom(QWidget *widget)
{
    forget(widget, true);
}

void FramelessHelper::forget(QWidget *widget, bool restore)
{
    FramelessWidgetState *state = d->widgets.take(widget);
    if (!state)
        return;
    if (restore) {
        widget->removeEventFilter(this);
        disconnect(widget, &QObject::destroyed, this, nullptr);
        state->restore();
    }
    delete state;
}

void FramelessHelper::setMovable(bool movable)
{
    d->movable = movable;
}

void FramelessHelper::setResizable(bool resizable)
{
    d->resizable = resizable;
}

void FramelessHelper::setMoveRubberBand(bool on)
{
    d->moveRubberBand = on;
    for (FramelessWidgetState *state : std::as_const(d->widgets))
        state->syncRubberBand();
}

void FramelessHelper::setResizeRubberBand(bool on)
{
    d->resizeRubberBand = on;
    for (FramelessWidgetState *state : std::as_const(d->widgets))
        state->syncRubberBand();
}

bool FramelessHelper::movable() const
{
    return d->movable;
}

bool FramelessHelper::resizable() const
{
    return d->resizable;
}

bool FramelessHelper::moveRubberBand() const
{
    return d->moveRubberBand;
}

bool FramelessHelper::resizeRubberBand() const
{
    return d->resizeRubberBand;
}

void FramelessHelper::setResizeMargin(int margin)
{
    if (margin != 0)
        s_resizeMargin = margin;
}

void FramelessHelper::setTitleBarHeight(int height)
{
    if (height != 0)
        s_titleBarHeight = height;
}

int FramelessHelper::resizeMargin()
{
    return s_resizeMargin;
}

void FramelessHelper::setSystemMoves(SystemMoves mode)
{
    s_systemMoves = mode;
}

bool FramelessHelper::usesSystemMoves()
{
    switch (s_systemMoves) {
    case SystemMoves::Always:
        return true;
    case SystemMoves::Never:
        return false;
    case SystemMoves::Auto:
        break;
    }
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void FramelessHelper::setSystemMove(SystemMove start)
{
    systemMove() = start ? std::move(start) : SystemMove(startWithWindowSystem);
}

int FramelessHelper::titleBarHeight()
{
    return s_titleBarHeight;
}

bool FramelessHelper::eventFilter(QObject *watched, QEvent *event)
{
    if (watched->isWidgetType()) {
        if (FramelessWidgetState *state = d->widgets.value(static_cast<QWidget *>(watched))) {
            switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
            case QEvent::Leave:
            case QEvent::HoverMove:
                // Consumed whatever the handler did: the widget's own handlers never see these.
                state->handleEvent(event);
                return true;
            default:
                break;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}
