#include "panel_preview.h"

#include <QPainter>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

#include <algorithm>

PanelPreview::PanelPreview(QWidget *area) : QWidget(area)
{
    setObjectName(QString::fromLatin1(kObjectName));
    // Clicks and dropped files belong to the area and the window beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(this);
}

void PanelPreview::setImage(QImage image)
{
    m_image = std::move(image);
    m_shown = QImage();
    update();
}

void PanelPreview::setImage(const cv::Mat &gray)
{
    // The wrapper shares the matrix's pixels; the preview keeps its own copy.
    const QImage wrapper(gray.data, gray.cols, gray.rows, qsizetype(gray.step), QImage::Format_Grayscale8);
    setImage(wrapper.copy());
}

QImage &PanelPreview::shownAt(int pixels)
{
    if (m_shown.width() == pixels || m_image.isNull())
        return m_shown;
    // Scaled once per image, in one channel, then widened: Qt would convert the gray image and
    // scale four channels on every paint, at several times the cost.
    const QImage gray = m_image.convertToFormat(QImage::Format_Grayscale8);
    const cv::Mat source(gray.height(), gray.width(), CV_8UC1, const_cast<uchar *>(gray.constBits()),
                         size_t(gray.bytesPerLine()));
    cv::Mat scaled;
    cv::resize(source, scaled, cv::Size(pixels, pixels), 0, 0, cv::INTER_LINEAR);
    m_shown = QImage(pixels, pixels, QImage::Format_RGB32);
    cv::Mat shown(pixels, pixels, CV_8UC4, m_shown.bits(), size_t(m_shown.bytesPerLine()));
    cv::cvtColor(scaled, shown, cv::COLOR_GRAY2BGRA);
    return m_shown;
}

void PanelPreview::paintEvent(QPaintEvent *)
{
    if (m_image.isNull())
        return;
    // The panel is square, and so is its picture here, whatever shape the area has.
    const int side = std::min(width(), height());
    const qreal ratio = devicePixelRatioF();
    const int pixels = qRound(side * ratio);
    if (pixels <= 0)
        return;
    // Set on the kept copy itself: on a second image sharing its pixels, Qt would duplicate them
    // on every paint.
    QImage &shown = shownAt(pixels);
    shown.setDevicePixelRatio(ratio);
    QPainter painter(this);
    painter.drawImage(QPoint((width() - side) / 2, (height() - side) / 2), shown);
}
