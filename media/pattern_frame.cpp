#include "pattern_frame.h"

#include <device_packet.h>
#include <render.h>

namespace Media {

QByteArray patternFrame(const Patterns::Pattern &pattern)
{
    switch (Patterns::fixedFrame(pattern)) {
    case Patterns::FixedFrame::AllWhite:
        return DevicePacket::allWhiteFrame();
    case Patterns::FixedFrame::Checker:
        return DevicePacket::checkerFrame();
    case Patterns::FixedFrame::None:
        break;
    }
    return DevicePacket::grayFrame(Patterns::render(pattern), false);
}

} // namespace Media
