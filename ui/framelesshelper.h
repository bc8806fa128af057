#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>

#include <memory>

class QWidget;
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

    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void forget(QWidget *widget, bool restore);

    std::unique_ptr<FramelessHelperState> d;
};
