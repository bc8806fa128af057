#include "panel_preview.h"

#include <QPainter>
#include <QVBoxLayout>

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
    // Painting scales RGB32 on Qt's fast path; a gray image would be converted on every paint.
    m_shown = m_image.convertToFormat(QImage::Format_RGB32);
    update();
}

void PanelPreview::paintEvent(QPaintEvent *)
{
    if (m_image.isNull())
        return;
    // The panel is square, and so is its picture here, whatever shape the area has.
    const int side = std::min(width(), height());
    const QRect square((width() - side) / 2, (height() - side) / 2, side, side);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(square, m_shown);
}
