// Saving the panel's image from the window: the preview's own 360 x 360 gray source (never the
// scaled view) as an 8-bit gray PNG, so that a picture drawn for the panel comes back byte for
// byte; and the refusals when there is nothing to save or the file cannot be written.

#include "kelvane.h"

#include "dialog_answerer.h"
#include "file_chooser.h"
#include "folders.h"
#include "scripted_board.h"
#include "widgets.h"

#include <render.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>

using testsupport::button;
using testsupport::child;
using testsupport::DialogAnswerer;

namespace {

QImage noise(int w, int h)
{
    QImage image(w, h, QImage::Format_Grayscale8);
    image.setDotsPerMeterX(Patterns::kPanelPngDotsPerMeter); // as the window saves
    image.setDotsPerMeterY(Patterns::kPanelPngDotsPerMeter);
    quint32 state = 2463534242u;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            image.scanLine(y)[x] = uchar(state);
        }
    return image;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestPanelCapture : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void savesThePanelsImage_data();
    void savesThePanelsImage();
    void refusals_data();
    void refusals();

  private:
    // Chooses `picture`, then saves the panel's image as `typed`; the boxes shown.
    QStringList chooseAndSave(Kelvane &w, const QString &picture, const QString &typed);
    testsupport::RuntimeFolder m_runtime;
    testsupport::WorkFolder m_work;
};

void TestPanelCapture::initTestCase()
{
    QVERIFY(m_runtime.install());
}

void TestPanelCapture::init()
{
    QVERIFY(m_work.enter());
    testsupport::installScriptedBackend({"A1"});
}

void TestPanelCapture::cleanup()
{
    FileChooser::setChooser({});
    m_work.leave();
}

QStringList TestPanelCapture::chooseAndSave(Kelvane &w, const QString &picture, const QString &typed)
{
    FileChooser::setChooser([&](QWidget *, const QString &caption, const QString &, const QString &) {
        return caption == QLatin1String("Save Panel Image") ? typed : picture;
    });
    DialogAnswerer answers;
    if (!picture.isEmpty())
        button(w, "pushButton_OpenFile_jpg")->click();
    auto *save = w.findChild<QAction *>(QStringLiteral("actionSavePanelImage"));
    if (!save)
        return {QStringLiteral("no save action")};
    save->trigger();
    return answers.texts();
}

void TestPanelCapture::savesThePanelsImage_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("fit");
    QTest::addColumn<QString>("typed"); // the name given in the dialog
    QTest::addColumn<QString>("saved"); // the file that must appear
    QTest::newRow("360 x 360, back byte for byte") << QSize(360, 360) << "Stretch"
                                                   << "back.png"
                                                   << "back.png";
    QTest::newRow("400 x 300 at 1:1, no suffix typed") << QSize(400, 300) << "1:1"
                                                       << "crop"
                                                       << "crop.png";
}

void TestPanelCapture::savesThePanelsImage()
{
    QFETCH(QSize, size);
    QFETCH(QString, fit);
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    const QImage source = noise(size.width(), size.height());
    const QString picture = QDir::current().filePath(QStringLiteral("drawn.png"));
    QVERIFY(source.save(picture, "PNG"));

    Kelvane w;
    child<QComboBox>(w, "comboBox_fit")->setCurrentText(fit);
    QCOMPARE(chooseAndSave(w, picture, QDir::current().filePath(typed)), QStringList());
    const QString out = QDir::current().filePath(saved);
    const QImage back(out);
    QCOMPARE(back.format(), QImage::Format_Grayscale8);
    QCOMPARE(back.size(), QSize(360, 360)); // the panel's own image, whatever size the view has
    if (size == QSize(360, 360)) {
        QCOMPARE(fileBytes(out), fileBytes(picture));
    } else {
        // 1:1: columns 20..379 of the picture in rows 30..329, black above and below.
        QCOMPARE(back.copy(0, 30, 360, 300), source.copy(20, 0, 360, 300));
        QImage black(360, 30, QImage::Format_Grayscale8);
        black.fill(0);
        QCOMPARE(back.copy(0, 0, 360, 30), black);
        QCOMPARE(back.copy(0, 330, 360, 30), black);
    }
}

void TestPanelCapture::refusals_data()
{
    QTest::addColumn<bool>("withPicture");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("says");
    QTest::newRow("nothing on the preview") << false << "never.png"
                                            << "no panel image to save";
    QTest::newRow("a folder that is not there") << true << "gone/panel.png"
                                                << "cannot be saved";
}

void TestPanelCapture::refusals()
{
    QFETCH(bool, withPicture);
    QFETCH(QString, typed);
    QFETCH(QString, says);
    QString picture;
    if (withPicture) {
        picture = QDir::current().filePath(QStringLiteral("drawn.png"));
        QVERIFY(noise(50, 40).save(picture, "PNG"));
    }
    Kelvane w;
    const QStringList boxes = chooseAndSave(w, picture, QDir::current().filePath(typed));
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].contains(says), qPrintable(boxes[0]));
    QVERIFY(!QFile::exists(QDir::current().filePath(typed)));
}

QTEST_MAIN(TestPanelCapture)
#include "tst_panel_capture.moc"
