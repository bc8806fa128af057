#include "panel_fit.h"

#include "device_packet.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace Media {

namespace {
constexpr int kSide = DevicePacket::kFrameSide;
}

PanelFit panelFitFromName(const QString &name)
{
    for (int i = 0; i < int(std::size(kPanelFitNames)); ++i)
        if (name == QLatin1String(kPanelFitNames[i]))
            return PanelFit(i);
    return PanelFit::Stretch;
}

QString panelFitName(PanelFit fit)
{
    return QString::fromLatin1(kPanelFitNames[int(fit)]);
}

bool panelFitFromWord(const QString &word, PanelFit &fit)
{
    for (int i = 0; i < int(std::size(kPanelFitWords)); ++i) {
        if (word.compare(QLatin1String(kPanelFitWords[i]), Qt::CaseInsensitive) == 0 ||
            word.compare(QLatin1String(kPanelFitNames[i]), Qt::CaseInsensitive) == 0) {
            fit = PanelFit(i);
            return true;
        }
    }
    return false;
}

bool toPanel(const cv::Mat &gray, PanelFit fit, cv::Mat &panel)
{
    if (gray.empty())
        return false;
    const cv::Size square(kSide, kSide);
    // Pixel for pixel: a picture drawn for the panel is never resampled.
    if (gray.size() == square) {
        gray.copyTo(panel);
        return true;
    }
    switch (fit) {
    case PanelFit::Stretch:
        cv::resize(gray, panel, square, 0, 0, cv::INTER_LINEAR);
        return true;
    case PanelFit::Fill: {
        // The centred square of the picture, scaled to the panel.
        const int side = std::min(gray.cols, gray.rows);
        const cv::Rect centre((gray.cols - side) / 2, (gray.rows - side) / 2, side, side);
        cv::resize(gray(centre), panel, square, 0, 0, cv::INTER_LINEAR);
        return true;
    }
    case PanelFit::Fit: {
        const double scale = double(kSide) / std::max(gray.cols, gray.rows);
        const int w = std::clamp(int(std::lround(gray.cols * scale)), 1, kSide);
        const int h = std::clamp(int(std::lround(gray.rows * scale)), 1, kSide);
        // Written in place: `panel` may wrap the pixels of an image that goes out as it is.
        panel.create(square, CV_8UC1);
        panel.setTo(cv::Scalar(0));
        cv::Mat inner = panel(cv::Rect((kSide - w) / 2, (kSide - h) / 2, w, h));
        cv::resize(gray, inner, inner.size(), 0, 0, cv::INTER_LINEAR);
        return true;
    }
    case PanelFit::OneToOne: {
        // The centres meet; of an odd difference, the extra column or row is on the right or below.
        const int w = std::min(gray.cols, kSide);
        const int h = std::min(gray.rows, kSide);
        const cv::Rect from(std::max(0, (gray.cols - kSide) / 2), std::max(0, (gray.rows - kSide) / 2), w, h);
        const cv::Rect to(std::max(0, (kSide - gray.cols) / 2), std::max(0, (kSide - gray.rows) / 2), w, h);
        panel.create(square, CV_8UC1);
        panel.setTo(cv::Scalar(0));
        gray(from).copyTo(panel(to));
        return true;
    }
    }
    return false;
}

} // namespace Media
