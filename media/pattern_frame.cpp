#include "pattern_frame.h"

#include "frame_shaping.h"

namespace Media {

QByteArray patternFrame(const Patterns::Pattern &pattern)
{
    return patternFrame(pattern, FrameShaping{});
}

} // namespace Media
