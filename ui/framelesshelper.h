#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>

#include <functional>
#include <memory>

class QWidget;
class QWindow;
class QEvent;
struct FramelessHelperState;

// Which resize zones a point is in; the zones are the class-wide resize margin deep.
struct EdgeHit
{
    bool anyEdge = false;
    bool left = false;
    bool right = false;
    bool top = false;
    bool bottom = false;
    bool topLeft = false;
    bool bottomLeft = false;
    bool topRight = false;
    bool bottomRight = false;

    void clear();
    // p and r in the same (global) coordinates; r is a frame geometry.
    void compute(const QPoint &p, const QRect &r);
};

// Window-frame behaviour for top-level widgets without a native frame: drag by the title-bar band,
// resize by edges and corners, double-click to toggle maximised, optional rubber-band preview.
// The owner sets Qt::FramelessWindowHint itself; the helper only filters the widget's mouse events.
class FramelessHelper : public QObject
{
    Q_OBJECT

  public:
    explicit FramelessHelper(QObject *parent = nullptr);
    ~FramelessHelper() override;

    void attachTo(QWidget *widget);
    void detachFrom(QWidget *widget);

    void setMovable(bool movable);
    void setResizable(bool resizable);
    void setMoveRubberBand(bool on);
    void setResizeRubberBand(bool on);
    bool movable() const;
    bool resizable() const;
    bool moveRubberBand() const;
    bool resizeRubberBand() const;

    // The margin and the title-bar height are shared by every helper; 0 leaves a value unchanged.
    void setResizeMargin(int margin);
    void setTitleBarHeight(int height);
    static int resizeMargin();
    static int titleBarHeight();

    // On Wayland a client cannot place its own window: a press on the title-bar band or an edge
    // hands the move or resize to the compositor (QWindow::startSystemMove/startSystemResize) and
    // the arithmetic above is left to X11 and the rest. Class-wide, like the margin.
    enum class SystemMoves
    {
        Auto,   // on the Wayland platform only
        Always, // on every platform that takes them
        Never,
    };
    static void setSystemMoves(SystemMoves mode);
    static bool usesSystemMoves();
    // What starts a system move (no edges) or resize; tests replace it. True when the window system
    // took it; false leaves the press to the arithmetic.
    using SystemMove = std::function<bool(QWindow *window, Qt::Edges edges)>;
    static void setSystemMove(SystemMove start);

    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void forget(QWidget *widget, bool restore);

    std::unique_ptr<FramelessHelperState> d;
};
