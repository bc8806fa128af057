#pragma once
// The preview area's picture: the panel's 360 x 360 gray image, kept as it is (shared, never
// copied) and drawn into the largest centred square of the area when the window paints, from a
// bilinear copy at that square's size made once per image.

#include <QImage>
#include <QWidget>

namespace cv {
class Mat;
}

class PanelPreview : public QWidget
{
    Q_OBJECT
    // What is shown, for tests and tools that look at the window.
    Q_PROPERTY(QImage image READ image)
  public:
    static constexpr const char *kObjectName = "panelPreview";

    // Fills `area` (the form's preview label) and follows its size.
    explicit PanelPreview(QWidget *area);

    // `image` must own its pixels; a null image clears the preview.
    void setImage(QImage image);
    // A one-channel 8-bit image, copied.
    void setImage(const cv::Mat &gray);
    QImage image() const { return m_image; }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    // m_image scaled to `pixels` x `pixels` device pixels, made once per image and size.
    QImage &shownAt(int pixels);

    QImage m_image;
    QImage m_shown;
};
