// Still picture output: the picture choice and the picture branch of startButton.

#include "kelvane.h"

#include "file_chooser.h"
#include "file_kinds.h"
#include "frame_shaping.h"
#include "kelvane_texts.h"
#include "panel_preview.h"
#include "panel_session.h"
#include "still_picture.h"

#include <render.h>

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

namespace {

const char *const kOpenPictureCaption = "Open Picture File";
// The described filter stays first, so it is the one the dialog starts with.
const char *const kJpegFilter = "JPG Files (*.jpg)";
const char *const kAllPictures = "All pictures";

const char *const kSavePanelCaption = "Save Panel Image";
const char *const kSavePanelFilter = "PNG Files (*.png)";
const char *const kSavedPanelName = "panel.png";
const char *const kNothingToSave =
    "There is no panel image to save yet: choose a picture, or show a pattern or "
    "a video.";
// %1: the file, %2: why.
const char *const kSaveFailed = "The panel image cannot be saved:\n%1\n%2";

QString pictureFilters()
{
    return QString::fromLatin1(kJpegFilter) + QStringLiteral(";;") +
           Media::pictureFilter(QString::fromLatin1(kAllPictures));
}

} // namespace

// Decodes at once; nothing goes to the board until startButton. A file that does not decode keeps
// the previous file, mode and picture.
void Kelvane::FindJPG_click()
{
    const QString path = FileChooser::getOpenFileName(this, QString::fromLatin1(kOpenPictureCaption),
                                                      m_lastFolder.folder(), pictureFilters());
    if (!path.isEmpty())
        choosePicture(path);
}

void Kelvane::choosePicture(const QString &path)
{
    m_lastFolder.remember(path);
    StillPicture::Result picture = StillPicture::load(path);
    if (!picture.error.isEmpty()) {
        showError(picture.error);
        return;
    }

    m_filePath = path;
    m_isPicture = true;
    m_picture = picture.gray;
    // A video still opening is superseded by the picture, as by another video.
    cancelVideoOpen();
    m_openedVideo.reset();
    m_choiceFacts.clear();
    m_preview->setFacts({});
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
    if (panel.empty())
        return;
    Session::PanelContent shows;
    shows.kind = Session::PanelContent::Kind::Picture;
    shows.file = m_filePath;
    shows.fit = panelFit();
    showInPreview(panel, shows);
}

// A new fit shows at once on a chosen picture, and a picture on the panel takes it too, so that
// the preview never shows a fit that the panel does not.
void Kelvane::fitChanged()
{
    if (!m_isPicture && !showingMedia())
        showVideoFirstFrame();
    if (!m_isPicture || m_session->panel().kind == Session::PanelContent::Kind::Video)
        return;
    if (!accepted(m_session->setFit(panelFit())))
        return;
    showPicturePreview(pictureOnPanel());
}

void Kelvane::savePanelImage()
{
    const QImage image = m_preview->image();
    if (image.isNull()) {
        showError(QString::fromLatin1(kNothingToSave));
        return;
    }
    QString path = FileChooser::getSaveFileName(this, QString::fromLatin1(kSavePanelCaption),
                                                m_lastFolder.file(QLatin1String(kSavedPanelName)),
                                                QString::fromLatin1(kSavePanelFilter));
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".png");
    // Whole or not at all: a file that was there stays as it was when the write fails.
    QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    // Qt's resolution would follow the screen: one fixed value, as the emulator's snapshots.
    gray.setDotsPerMeterX(Patterns::kPanelPngDotsPerMeter);
    gray.setDotsPerMeterY(Patterns::kPanelPngDotsPerMeter);
    QSaveFile file(path);
    QImageWriter writer(&file, "png");
    if (!file.open(QIODevice::WriteOnly) || !writer.write(gray) || !file.commit()) {
        const QString why =
            writer.error() != QImageWriter::UnknownError ? writer.errorString() : file.errorString();
        showError(QString::fromLatin1(kSaveFailed).arg(QDir::toNativeSeparators(path), why));
        return;
    }
    m_lastFolder.remember(path);
}

// m_isPicture is only ever set together with a decoded picture.
void Kelvane::startPictureOutput()
{
    accepted(m_session->showPicture(m_filePath, m_picture, panelFit()));
}
