#include "animation.h"

#include "render.h"

#include <algorithm>
#include <cstring>

namespace Patterns {

namespace {

// `step` x `index` modulo the panel's side, in 0-359, without overflow for any index.
int offset(int step, qint64 index)
{
    const qint64 turns = (qint64(step) * (index % kSide)) % kSide;
    return int(turns < 0 ? turns + kSide : turns);
}

// Phase `index / hold` is even: the first of the two.
bool firstPhase(qint64 index, int hold)
{
    return (index / std::max(hold, 1)) % 2 == 0;
}

} // namespace

Animation::Animation(const Pattern &pattern) : m_pattern(pattern)
{
    if (pattern.kind != Kind::Alternate && pattern.kind != Kind::MovingBar)
        m_still = Patterns::render(stillOf(pattern));
}

cv::Mat Animation::render(qint64 index) const
{
    cv::Mat out;
    render(index, out);
    return out;
}

void Animation::render(qint64 index, cv::Mat &out) const
{
    if (out.rows != kSide || out.cols != kSide || out.type() != CV_8UC1)
        out.create(kSide, kSide, CV_8UC1);
    index = std::max<qint64>(index, 0);
    const Pattern &p = m_pattern;

    if (p.kind == Kind::Alternate) {
        out.setTo(cv::Scalar(firstPhase(index, p.hold) ? p.level : p.background));
        return;
    }
    if (p.kind == Kind::MovingBar) {
        // One row, then the same row everywhere: the bar wraps around the right edge.
        const int left = offset(p.speed, index);
        uchar *first = out.ptr<uchar>(0);
        std::memset(first, p.background, kSide);
        for (int i = 0; i < p.size; ++i)
            first[(left + i) % kSide] = uchar(p.level);
        for (int y = 1; y < kSide; ++y)
            std::memcpy(out.ptr<uchar>(y), first, kSide);
        return;
    }
    switch (p.motion) {
    case Motion::None:
        m_still.copyTo(out);
        return;
    case Motion::Blink:
        if (firstPhase(index, p.hold))
            m_still.copyTo(out);
        else
            out.setTo(cv::Scalar(0));
        return;
    case Motion::Scroll: {
        // out(x, y) = still(x - DX n, y - DY n), both modulo 360: each row in two pieces.
        const int ox = offset(p.dx, index);
        const int oy = offset(p.dy, index);
        for (int y = 0; y < kSide; ++y) {
            const uchar *from = m_still.ptr<uchar>((y - oy + kSide) % kSide);
            uchar *to = out.ptr<uchar>(y);
            std::memcpy(to + ox, from, size_t(kSide - ox));
            std::memcpy(to, from + kSide - ox, size_t(ox));
        }
        return;
    }
    }
}

} // namespace Patterns
