#pragma once
// Where a window of the tool opens beside the main one, so that neither hides the other on a small
// screen (1280 x 720): below, else to the right, the left, above, shrunk to the room there down
// to its minimum, and clear of the tool's other windows already open. Only when no side has that
// much room does it overlap the main window, and then beside the main window's preview (over the
// controls, shrunk as above), so that what the panel shows stays in sight. Without room even
// there: over the main window's left part (where the preview is), else at the screen's edge.

#include <QList>
#include <QRect>
#include <QSize>

namespace WindowPlacement {

// Between the main window's frame and the new one.
inline constexpr int kGap = 8;

// `main` is the main window's frame, `screen` the available area of its screen, `taken` the
// frames of the tool's other windows that are open, `preview` the main window's preview on the
// screen (none: nothing to keep in sight but the main window); the result is the new window's
// frame, inside `screen`.
QRect beside(const QRect &main, QSize size, QSize minimum, const QRect &screen,
             const QList<QRect> &taken = {}, const QRect &preview = {});

} // namespace WindowPlacement
