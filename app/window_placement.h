#pragma once
// Where a window of the tool opens beside the main one, so that neither hides the other on a small
// screen (1280 x 720): to the right, else the left, below, above, shrunk to the room there down
// to its minimum; only when no side has that much room does it overlap, at the screen's edge.

#include <QRect>
#include <QSize>

namespace WindowPlacement {

// Between the main window's frame and the new one.
inline constexpr int kGap = 8;

// `main` is the main window's frame, `screen` the available area of its screen; the result is the
// new window's frame, inside `screen`.
QRect beside(const QRect &main, QSize size, QSize minimum, const QRect &screen);

} // namespace WindowPlacement
