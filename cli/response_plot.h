#pragma once
// The response as a picture for `measure --plot`: Y against level, the readings and the fitted
// gamma curve, as PNG (drawn with QPainter) or SVG (written as text), the same drawing both ways.

#include <response.h>

#include <QByteArray>

namespace Cli {

enum class PlotFormat
{
    Png,
    Svg,
};

QByteArray plotResponse(const Measure::Response &response, PlotFormat format);

} // namespace Cli
