#pragma once
// A test pattern as a frame source, so that a temporal pattern plays on the playback clock as a
// video does: the n-th frame asked for (from 0) is frame n of the pattern's rule, rendered into the
// panel's image by the producer ahead of its due time.

#include "frame_source.h"

#include <animation.h>

#include <QtGlobal>

namespace Media {

class PatternSource : public FrameSource
{
  public:
    static constexpr qint64 kEndless = 0;

    // `frames`: how many frames there are before the end (kEndless: no end).
    explicit PatternSource(const Patterns::Pattern &pattern, qint64 frames = kEndless);

    // A pattern needs no file: the path is not looked at; back to frame 0. Never fails.
    OpenOutcome open(const std::string &path) override;
    bool next(cv::Mat &panel) override;
    bool rewind() override;

    // The index of the frame next() gives next.
    qint64 index() const { return m_index; }

  private:
    Patterns::Animation m_animation;
    qint64 m_frames;
    qint64 m_index = 0;
};

} // namespace Media
