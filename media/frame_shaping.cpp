#include "frame_shaping.h"

#include "device_packet.h"

#include <pattern.h>
#include <render.h>

namespace Media {

bool shapePicture(const cv::Mat &gray, const FrameShaping &shaping, cv::Mat &panel)
{
    if (!toPanel(gray, shaping.fit, panel))
        return false;
    shaping.finish(panel);
    return true;
}

QByteArray pictureFrame(const cv::Mat &gray, const FrameShaping &shaping)
{
    cv::Mat panel;
    shapePicture(gray, shaping, panel);
    return DevicePacket::grayFrame(panel, false);
}

QByteArray patternFrame(const Patterns::Pattern &pattern, const FrameShaping &shaping)
{
    // The buttons' frames are theirs byte for byte, step or not (white stays white through a gray LUT).
    switch (Patterns::fixedFrame(pattern)) {
    case Patterns::FixedFrame::AllWhite:
        return DevicePacket::allWhiteFrame();
    case Patterns::FixedFrame::Checker:
        return DevicePacket::checkerFrame();
    case Patterns::FixedFrame::None:
        break;
    }
    cv::Mat panel = Patterns::render(pattern);
    // A raw: form goes past the step, so the panel's own response can always be shown.
    if (!pattern.raw)
        shaping.finish(panel);
    return DevicePacket::grayFrame(panel, false);
}

quint32 frameChecksum(const QByteArray &framePacket)
{
    if (framePacket.size() != DevicePacket::packetLength(DevicePacket::kFramePayload) ||
        (quint8(framePacket.at(1)) != DevicePacket::VideoFrame &&
         quint8(framePacket.at(1)) != DevicePacket::StillFrame))
        return 0;
    // Two bytes a pixel, the gray level in the second; gathered a row at a time.
    const auto *pixels = reinterpret_cast<const uchar *>(framePacket.constData()) + 2;
    uchar row[DevicePacket::kFrameSide];
    quint32 crc = 0;
    for (int y = 0; y < DevicePacket::kFrameSide; ++y) {
        const uchar *in = pixels + qsizetype(y) * DevicePacket::kFrameRowBytes + 1;
        for (int x = 0; x < DevicePacket::kFrameSide; ++x)
            row[x] = in[2 * x];
        crc = Patterns::crc32(row, DevicePacket::kFrameSide, crc);
    }
    return crc;
}

} // namespace Media
