#include "window_placement.h"

#include <algorithm>

namespace WindowPlacement {

QRect beside(const QRect &main, QSize size, QSize minimum, const QRect &screen)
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

    if (belowRoom >= minimum.height()) {
        const int height = std::min(size.height(), belowRoom);
        return {left, main.bottom() + kGap + 1, size.width(), height};
    }
    if (rightRoom >= minimum.width()) {
        const int width = std::min(size.width(), rightRoom);
        return {main.right() + kGap + 1, top, width, size.height()};
    }
    if (leftRoom >= minimum.width()) {
        const int width = std::min(size.width(), leftRoom);
        return {main.left() - kGap - width, top, width, size.height()};
    }
    if (aboveRoom >= minimum.height()) {
        const int height = std::min(size.height(), aboveRoom);
        return {left, main.top() - kGap - height, size.width(), height};
    }
    // No side has room: at the screen's right edge, over as little of the main window as may be.
    const bool rightIsWider = screen.right() - main.right() >= main.left() - screen.left();
    const int x = rightIsWider ? screen.right() + 1 - size.width() : screen.left();
    return {x, top, size.width(), size.height()};
}

} // namespace WindowPlacement
