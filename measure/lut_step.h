#pragma once
// A gray LUT as the session's panel step: the last change of every frame before its packet.

#include <frame_shaping.h>
#include <gray_lut.h>

#include <memory>

namespace Measure {

class LutStep : public Media::PanelStep
{
  public:
    explicit LutStep(Media::GrayLut lut) : m_lut(std::move(lut)) {}
    void apply(cv::Mat &panel) const override { Media::applyGrayTable(m_lut.table, panel); }
    const Media::GrayLut &lut() const { return m_lut; }

  private:
    const Media::GrayLut m_lut; // never changes: the playback thread reads it as the GUI thread does
};

inline std::shared_ptr<const LutStep> makeLutStep(const Media::GrayLut &lut)
{
    return std::make_shared<const LutStep>(lut);
}

} // namespace Measure
