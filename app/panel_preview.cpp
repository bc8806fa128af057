#include "panel_preview.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace {

const char *const kReadoutSheet = "QLabel { background-color: rgba(0, 0, 0, 170); color: #F0F0F0; "
                                  "font-size: 12px; padding: 2px 5px; }";
const char *const kReadoutText = "x %1, y %2: gray %3";
constexpr int kReadoutMargin = 4;
// On the panel: the status line's green; not on it: the window's gold on dark.
const char *const kOnPanelSheet = "QLabel { background-color: rgba(46, 107, 46, 230); color: #FFFFFF; "
                                  "font-size: 12px; font-weight: bold; padding: 2px 6px; }";
const char *const kNotOnPanelSheet = "QLabel { background-color: rgba(0, 0, 0, 190); color: #F2C46D; "
                                     "font-size: 12px; font-weight: bold; padding: 2px 6px; }";
const char *const kFactsSheet = "QLabel { background-color: rgba(0, 0, 0, 150); color: #E8E8E8; "
                                "font-size: 12px; padding: 2px 6px; }";

QLabel *overlay(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->hide();
    return label;
}

} // namespace

PanelPreview::PanelPreview(QWidget *area) : QWidget(area)
{
    setObjectName(QString::fromLatin1(kObjectName));
    // Hovering reads pixels; clicks and dropped files still belong to the area and the window
    // beneath, since the preview takes neither.
    setMouseTracking(true);
    auto *layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(this);

    m_readout = overlay(this, kReadoutName);
    m_readout->setStyleSheet(QString::fromLatin1(kReadoutSheet));
    m_state = overlay(this, kStateName);
    m_facts = overlay(this, kFactsName);
    m_facts->setStyleSheet(QString::fromLatin1(kFactsSheet));
    m_onPanel = false;
    setOnPanel(true);
}

void PanelPreview::setImage(QImage image)
{
    // A picture of the same size lands where the last one was: only that square is painted again,
    // not the surround and the labels beside it (a frame of a playback, 60 times a second).
    const bool sameSize = !m_image.isNull() && image.size() == m_image.size();
    m_image = std::move(image);
    m_shown = QImage();
    if (m_image.isNull())
        m_readout->hide();
    else if (m_readout->isVisible())
        showReadout(mapFromGlobal(QCursor::pos()));
    if (sameSize && !m_pictureRect.isEmpty() && m_pictureRect == layOut()) {
        update(m_pictureRect);
        return;
    }
    placeLabels();
    update();
}

void PanelPreview::setImage(const cv::Mat &gray)
{
    // The wrapper shares the matrix's pixels; the preview keeps its own copy.
    const QImage wrapper(gray.data, gray.cols, gray.rows, qsizetype(gray.step), QImage::Format_Grayscale8);
    setImage(wrapper.copy());
}

void PanelPreview::setOnPanel(bool onPanel)
{
    if (m_onPanel == onPanel)
        return;
    m_onPanel = onPanel;
    m_state->setText(QString::fromLatin1(onPanel ? kOnPanelText : kNotOnPanelText));
    m_state->setStyleSheet(QString::fromLatin1(onPanel ? kOnPanelSheet : kNotOnPanelSheet));
    placeLabels();
    update();
}

void PanelPreview::setFacts(const QString &facts)
{
    m_facts->setText(facts);
    m_facts->setToolTip(facts);
    placeLabels();
}

QRect PanelPreview::layOut(int *scale, int *pixels) const
{
    if (scale)
        *scale = 0;
    // The panel is square, and so is its picture here, whatever shape the area has.
    const qreal ratio = devicePixelRatioF();
    const int available = int(std::min(width(), height()) * ratio);
    if (m_image.isNull() || available <= 0)
        return {};
    const int panel = std::max(1, m_image.width());
    const int whole = available / panel;
    const int side = whole > 0 ? whole * panel : available;
    if (scale)
        *scale = whole;
    if (pixels)
        *pixels = side;
    const int shown = qRound(side / ratio);
    return QRect((width() - shown) / 2, (height() - shown) / 2, shown, shown);
}

void PanelPreview::placeLabels()
{
    const QRect picture = layOut();
    m_state->setVisible(!picture.isEmpty());
    m_facts->setVisible(!m_facts->text().isEmpty());
    // In the surround beside the picture where there is room, else on its edge.
    m_state->adjustSize();
    const int stateTop = picture.top() - m_state->height() - kReadoutMargin;
    m_state->move(std::max(picture.left(), 0), stateTop >= 0 ? stateTop : picture.top() + kReadoutMargin);
    m_state->raise();
    m_facts->adjustSize();
    m_facts->resize(std::min(m_facts->width(), width()), m_facts->height());
    const QRect under = picture.isEmpty() ? rect() : picture;
    const int factsTop = under.bottom() + 1 + kReadoutMargin;
    m_facts->move(std::max((width() - m_facts->width()) / 2, 0),
                  factsTop + m_facts->height() <= height()
                      ? factsTop
                      : under.bottom() - kReadoutMargin - m_facts->height());
    m_facts->raise();
}

void PanelPreview::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeLabels();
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
    // Whole multiples repeat each pixel; a reduction averages what it drops instead of aliasing.
    const int interpolation = pixels >= gray.width() ? cv::INTER_NEAREST : cv::INTER_AREA;
    cv::Mat scaled;
    cv::resize(source, scaled, cv::Size(pixels, pixels), 0, 0, interpolation);
    m_shown = QImage(pixels, pixels, QImage::Format_RGB32);
    cv::Mat shown(pixels, pixels, CV_8UC4, m_shown.bits(), size_t(m_shown.bytesPerLine()));
    cv::cvtColor(scaled, shown, cv::COLOR_GRAY2BGRA);
    return m_shown;
}

void PanelPreview::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgb(kSurround));
    int pixels = 0;
    m_pictureRect = layOut(&m_scale, &pixels);
    if (m_pictureRect.isEmpty())
        return;
    // Set on the kept copy itself: on a second image sharing its pixels, Qt would duplicate them
    // on every paint.
    QImage &shown = shownAt(pixels);
    shown.setDevicePixelRatio(devicePixelRatioF());
    if (!m_onPanel)
        painter.setOpacity(kDimmedOpacity);
    painter.drawImage(m_pictureRect.topLeft(), shown);
}

QPoint PanelPreview::pixelAt(QPoint position) const
{
    if (m_image.isNull() || !m_pictureRect.contains(position))
        return {-1, -1};
    const QPoint inside = position - m_pictureRect.topLeft();
    const int x =
        std::clamp(int(qint64(inside.x()) * m_image.width() / m_pictureRect.width()), 0, m_image.width() - 1);
    const int y = std::clamp(int(qint64(inside.y()) * m_image.height() / m_pictureRect.height()), 0,
                             m_image.height() - 1);
    return {x, y};
}

void PanelPreview::showReadout(QPoint position)
{
    const QPoint pixel = pixelAt(position);
    if (pixel.x() < 0) {
        m_readout->hide();
        return;
    }
    m_readout->setText(
        QString::fromLatin1(kReadoutText).arg(pixel.x()).arg(pixel.y()).arg(qGray(m_image.pixel(pixel))));
    m_readout->adjustSize();
    // In the picture's lower left corner, where it covers the least of a centred subject.
    m_readout->move(m_pictureRect.left() + kReadoutMargin,
                    m_pictureRect.bottom() - kReadoutMargin - m_readout->height());
    m_readout->show();
    m_readout->raise();
}

void PanelPreview::mouseMoveEvent(QMouseEvent *event)
{
    showReadout(event->position().toPoint());
    QWidget::mouseMoveEvent(event);
}

void PanelPreview::leaveEvent(QEvent *event)
{
    m_readout->hide();
    QWidget::leaveEvent(event);
}
