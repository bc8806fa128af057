// Still picture output: the JPEG choice and the picture branch of startButton.

#include "kelvane.h"

#include "device_packet.h"
#include "file_chooser.h"
#include "jpeg_picture.h"
#include "kelvane_texts.h"
#include "panel_fit.h"
#include "panel_preview.h"

namespace {

const char *const kOpenPictureCaption = "Open Picture File";
// The described filter stays first, so it is the one the dialog starts with.
const char *const kPictureFilter = "JPG Files (*.jpg);;All pictures (*.jpg *.jpeg *.JPG *.JPEG)";

} // namespace

// Decodes at once; nothing goes to the board until startButton. A file that does not decode keeps
// the previous file, mode and picture.
void Kelvane::FindJPG_click()
{
    const QString path = FileChooser::getOpenFileName(this, QString::fromLatin1(kOpenPictureCaption),
                                                      lastFolder(), QString::fromLatin1(kPictureFilter));
    if (!path.isEmpty())
        choosePicture(path);
}

void Kelvane::choosePicture(const QString &path)
{
    rememberFolder(path);
    JpegPicture::Result picture = JpegPicture::load(path);
    if (!picture.error.isEmpty()) {
        showError(picture.error);
        return;
    }

    m_filePath = path;
    m_isPicture = true;
    m_picture = picture.gray;
    showPicturePreview(pictureOnPanel());
}

Media::PanelFit Kelvane::panelFit() const
{
    const int index = ui.comboBox_fit->currentIndex();
    return index >= 0 && index < int(std::size(Media::kPanelFitNames)) ? Media::PanelFit(index)
                                                                       : Media::PanelFit::Stretch;
}

cv::Mat Kelvane::pictureOnPanel() const
{
    cv::Mat panel;
    Media::toPanel(m_picture, panelFit(), panel);
    return panel;
}

// The preview is the panel's image, so that it shows what the fit does.
void Kelvane::showPicturePreview(const cv::Mat &panel)
{
    if (!panel.empty())
        m_preview->setImage(panel);
}

// A new fit shows at once on a chosen picture, and a picture on the panel takes it too, so that
// the preview never shows a fit that the panel does not.
void Kelvane::fitChanged()
{
    if (!m_isPicture || m_videoThread)
        return;
    // Made once for the board and the preview.
    const cv::Mat panel = pictureOnPanel();
    if (m_deviceOpen && ui.startButton->text() == QLatin1String(KelvaneText::kStop) &&
        !writeStep(DevicePacket::grayFrame(panel, false)))
        return;
    showPicturePreview(panel);
}

void Kelvane::startPictureOutput()
{
    if (!startOutput())
        return;
    // m_isPicture is only ever set together with a decoded picture.
    if (!m_picture.empty() && !writeStep(DevicePacket::grayFrame(pictureOnPanel(), false)))
        return;
    ui.startButton->setText(QString::fromLatin1(KelvaneText::kStop));
    ui.sendButton->setEnabled(false);
    ui.pushButton_brightness->setEnabled(false);
    ui.pushButton_chessboard->setEnabled(false);
}

void Kelvane::stopPictureOutput()
{
    // A picture chosen while a video plays lands here: the thread goes before the controls return.
    stopPlayback();
    if (!writeStep(DevicePacket::outputStop()))
        return;
    ui.startButton->setText(QString::fromLatin1(KelvaneText::kStart));
    ui.pushButton_brightness->setEnabled(true);
    ui.pushButton_chessboard->setEnabled(true);
    ui.sendButton->setEnabled(true);
}
