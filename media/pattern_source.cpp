#include "pattern_source.h"

#include <algorithm>

namespace Media {

PatternSource::PatternSource(const Patterns::Pattern &pattern, qint64 frames)
    : m_animation(pattern), m_frames(std::max<qint64>(frames, kEndless))
{
}

OpenOutcome PatternSource::open(const std::string &)
{
    m_index = 0;
    return OpenOutcome::Opened;
}

bool PatternSource::next(cv::Mat &panel)
{
    if (m_frames != kEndless && m_index >= m_frames)
        return false;
    m_animation.render(m_index, panel);
    ++m_index;
    return true;
}

bool PatternSource::rewind()
{
    m_index = 0;
    return true;
}

} // namespace Media
