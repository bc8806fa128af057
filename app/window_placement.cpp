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

} // namespace

QRect beside(const QRect &main, QSize size, QSize minimum, const QRect &screen, const QList<QRect> &taken)
{
    size = size.boundedTo(screen.size());
    minimum = minimum.boundedTo(size);
    // Along the other axis the window lines up with the main one, kept on the screen.
    const int top = std::clamp(main.top(), screen.top(), screen.bottom() + 1 - size.height());
    const int left = std::clamp(main.left(), screen.left(), screen.right() + 1 - size.width());

    const int rightRoom = screen.right() - (main.right() + kGap);
    const int leftRoom = main.left() - kGap - screen.left();
    const int belowRoom = screen.bottom() - (main.bottom() + kGap);
    const int aboveRoom = main.top() - kGap - screen.top();

    QList<QRect> sides; // each side with room, in order of preference, with the size it gives
    if (belowRoom >= minimum.height())
        sides << QRect(left, main.bottom() + kGap + 1, size.width(), std::min(size.height(), belowRoom));
    if (rightRoom >= minimum.width())
        sides << QRect(main.right() + kGap + 1, top, std::min(size.width(), rightRoom), size.height());
    if (leftRoom >= minimum.width()) {
        const int width = std::min(size.width(), leftRoom);
        sides << QRect(main.left() - kGap - width, top, width, size.height());
    }
    if (aboveRoom >= minimum.height()) {
        const int height = std::min(size.height(), aboveRoom);
        sides << QRect(left, main.top() - kGap - height, size.width(), height);
    }
    for (const QRect &side : sides) {
        const bool horizontal = side.top() > main.bottom() || side.bottom() < main.top();
        const QRect placed = clearAlong(side, horizontal, screen, taken);
        if (!placed.isNull())
            return placed;
    }
    if (!sides.isEmpty())
        return sides.first(); // over another of the tool's windows rather than the main one

    // No side has room: over the preview, else at an edge of the screen clear of the others.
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
