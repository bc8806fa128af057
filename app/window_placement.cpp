#include "window_placement.h"

#include <algorithm>

namespace WindowPlacement {

namespace {

bool clear(const QRect &frame, const QList<QRect> &taken)
{
    return std::none_of(taken.begin(), taken.end(),
                        [&](const QRect &other) { return frame.intersects(other); });
}

// Along a side the window first lines up with the main one, then moves past each window in the
// way (to its right for a side above or below, under it for a side at the left or right).
QRect clearAlong(QRect frame, bool horizontal, const QRect &screen, const QList<QRect> &taken)
{
    if (clear(frame, taken))
        return frame;
    for (const QRect &other : taken) {
        QRect moved = frame;
        if (horizontal)
            moved.moveLeft(other.right() + kGap + 1);
        else
            moved.moveTop(other.bottom() + kGap + 1);
        if (screen.contains(moved) && clear(moved, taken))
            return moved;
    }
    return {};
}

// The sides of `kept` on the screen with room for the window's minimum, in order of preference
// (below, right, left, above), each with the size it gives; along the other axis the window is at
// `left` or `top`.
QList<QRect> sidesOf(const QRect &kept, QSize size, QSize minimum, const QRect &screen, int left, int top)
{
    const int rightRoom = screen.right() - (kept.right() + kGap);
    const int leftRoom = kept.left() - kGap - screen.left();
    const int belowRoom = screen.bottom() - (kept.bottom() + kGap);
    const int aboveRoom = kept.top() - kGap - screen.top();

    QList<QRect> sides;
    if (belowRoom >= minimum.height())
        sides << QRect(left, kept.bottom() + kGap + 1, size.width(), std::min(size.height(), belowRoom));
    if (rightRoom >= minimum.width())
        sides << QRect(kept.right() + kGap + 1, top, std::min(size.width(), rightRoom), size.height());
    if (leftRoom >= minimum.width()) {
        const int width = std::min(size.width(), leftRoom);
        sides << QRect(kept.left() - kGap - width, top, width, size.height());
    }
    if (aboveRoom >= minimum.height()) {
        const int height = std::min(size.height(), aboveRoom);
        sides << QRect(left, kept.top() - kGap - height, size.width(), height);
    }
    return sides;
}

// The first side clear of the tool's other windows (moved along it past them where that helps),
// else the first side; null when there is none.
QRect placeBeside(const QRect &kept, const QList<QRect> &sides, const QRect &screen,
                  const QList<QRect> &taken)
{
    for (const QRect &side : sides) {
        const bool horizontal = side.top() > kept.bottom() || side.bottom() < kept.top();
        const QRect placed = clearAlong(side, horizontal, screen, taken);
        if (!placed.isNull())
            return placed;
    }
    return sides.isEmpty() ? QRect() : sides.first(); // over another of the tool's windows
}

} // namespace

QRect beside(const QRect &main, QSize size, QSize minimum, const QRect &screen, const QList<QRect> &taken,
             const QRect &preview)
{
    size = size.boundedTo(screen.size());
    minimum = minimum.boundedTo(size);
    // Along the other axis the window lines up with the main one, kept on the screen.
    const int top = std::clamp(main.top(), screen.top(), screen.bottom() + 1 - size.height());
    const int left = std::clamp(main.left(), screen.left(), screen.right() + 1 - size.width());

    const QRect placed = placeBeside(main, sidesOf(main, size, minimum, screen, left, top), screen, taken);
    if (!placed.isNull())
        return placed;
    // No side of the main window has room: over its controls, beside the preview, which shows
    // what the panel shows.
    const QRect shown = preview.intersected(screen);
    if (!shown.isEmpty()) {
        const QRect byPreview =
            placeBeside(shown, sidesOf(shown, size, minimum, screen, left, top), screen, taken);
        if (!byPreview.isNull())
            return byPreview;
    }

    // Not even that: over the preview, else at an edge of the screen clear of the others.
    const QList<QRect> overlaps{
        QRect(left, top, size.width(), size.height()),
        QRect(screen.right() + 1 - size.width(), top, size.width(), size.height()),
        QRect(screen.left(), top, size.width(), size.height()),
    };
    for (const QRect &frame : overlaps)
        if (clear(frame, taken))
            return frame;
    return overlaps.first();
}

} // namespace WindowPlacement
