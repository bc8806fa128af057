// Still picture output: the JPEG choice and the picture branch of startButton.

#include "kelvane.h"

#include "file_chooser.h"
#include "frame_shaping.h"
#include "jpeg_picture.h"
#include "kelvane_texts.h"
#include "panel_preview.h"
#include "panel_session.h"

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

// Shaped as the session shapes what it sends, so that the preview is the panel's image.
cv::Mat Kelvane::pictureOnPanel() const
{
    Media::FrameShaping shaping = m_session->shaping();
    shaping.fit = panelFit();
    cv::Mat panel;
    Media::shapePicture(m_picture, shaping, panel);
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
    if (!m_isPicture || m_session->panel().kind == Session::PanelContent::Kind::Video)
        return;
    if (!accepted(m_session->setFit(panelFit())))
        return;
    showPicturePreview(pictureOnPanel());
}

// m_isPicture is only ever set together with a decoded picture.
void Kelvane::startPictureOutput()
{
    accepted(m_session->showPicture(m_filePath, m_picture, panelFit()));
}
