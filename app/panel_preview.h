#pragma once
// The preview area's picture: the panel's 360 x 360 gray image, kept as it is (shared, never
// copied) and drawn centred on a dark surround. Where the area holds the panel at least once, it
// is drawn at a whole-number scale with nearest-neighbour sampling, so that a 1-pixel line or
// checker looks as it does on the panel; only a smaller area gets a smooth reduction. Hovering
// the picture reads out the pixel under the cursor; a picture that is not on the panel is dimmed,
// and a label on its upper edge says which of the two it is. A line on its lower edge may say
// what the shown file is.

#include <QImage>
#include <QWidget>

namespace cv {
class Mat;
}
class QLabel;

class PanelPreview : public QWidget
{
    Q_OBJECT
    // What is shown, for tests and tools that look at the window.
    Q_PROPERTY(QImage image READ image)
    // Device pixels per panel pixel at the last paint; 0 while smoothly reduced or empty.
    Q_PROPERTY(int scale READ scale)
    Q_PROPERTY(bool onPanel READ onPanel)
  public:
    static constexpr const char *kObjectName = "panelPreview";
    static constexpr const char *kReadoutName = "previewReadout";
    static constexpr const char *kStateName = "previewStateLabel";
    static constexpr const char *kFactsName = "videoFactsLabel";
    static constexpr const char *kOnPanelText = "On the panel";
    static constexpr const char *kNotOnPanelText = "Not on the panel";
    // Darker than anything the window draws, so that a white picture and its 1-px border stand out.
    static constexpr QRgb kSurround = 0xFF1A1A1A;
    // A picture that is not on the panel is drawn at this opacity over the surround.
    static constexpr qreal kDimmedOpacity = 0.4;

    // Fills `area` (the form's preview label) and follows its size.
    explicit PanelPreview(QWidget *area);

    // `image` must own its pixels; a null image clears the preview.
    void setImage(QImage image);
    // A one-channel 8-bit image, copied.
    void setImage(const cv::Mat &gray);
    QImage image() const { return m_image; }
    // Whether the picture is what the board shows: drawn plainly, or dimmed; the state label says
    // so while there is a picture.
    void setOnPanel(bool onPanel);
    // The line under the picture (a chosen video's size, rate, length and codec); empty hides it.
    void setFacts(const QString &facts);
    bool onPanel() const { return m_onPanel; }
    int scale() const { return m_scale; }
    // Where the picture was drawn at the last paint, in widget coordinates.
    QRect pictureRect() const { return m_pictureRect; }
    // The image pixel under a widget position, or (-1, -1) off the picture.
    QPoint pixelAt(QPoint position) const;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    // m_image drawn `pixels` x `pixels` device pixels, made once per image and size.
    QImage &shownAt(int pixels);
    void showReadout(QPoint position);
    // Where the picture goes at the widget's size, its scale (0: reduced smoothly) and its side in
    // device pixels.
    QRect layOut(int *scale = nullptr, int *pixels = nullptr) const;
    // The state label above the picture (or on it, without room), the facts below it.
    void placeLabels();

    QImage m_image;
    QImage m_shown;
    QRect m_pictureRect;
    int m_scale = 0;
    bool m_onPanel = true;
    QLabel *m_readout = nullptr;
    QLabel *m_state = nullptr;
    QLabel *m_facts = nullptr;
};
