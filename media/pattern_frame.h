#pragma once
// The still frame a test pattern goes to the board as, for the window and the command line alike.

#include <pattern.h>

#include <QByteArray>

namespace Media {

// The two button patterns (Patterns::fixedFrame) as their own frames, byte for byte; every other
// pattern rendered and built by the gray-frame builder as a still frame (command 04).
QByteArray patternFrame(const Patterns::Pattern &pattern);

} // namespace Media
