#pragma once
// The frames of a pattern by their index: frame n of a temporal pattern (alternate, moving bar,
// blink, scroll) is a pure function of the pattern and n; a still pattern gives the same frame for
// every n.

#include "pattern.h"

#include <QtGlobal>

#include <opencv2/core.hpp>

namespace Patterns {

class Animation
{
  public:
    // Renders the still form of a blink or scroll once, here.
    explicit Animation(const Pattern &pattern);

    const Pattern &pattern() const { return m_pattern; }

    // Frame `index` (0 for the first; a negative index counts as 0) into `out`: written in place
    // when it is 360 x 360 CV_8UC1, else made so.
    void render(qint64 index, cv::Mat &out) const;
    // The same as a fresh image.
    cv::Mat render(qint64 index) const;

  private:
    Pattern m_pattern;
    cv::Mat m_still; // the still form (blink, scroll) or the still pattern itself
};

} // namespace Patterns
