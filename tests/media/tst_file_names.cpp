// Video file names reach the FFmpeg libraries as files, never as protocols: a relative name with a
// colon is the file it names, and "pipe:0" or "concat:..." open nothing unless such a file exists.

#include "frame_source.h"
#include "gray_clip.h"
#include "videothread.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <opencv2/core/mat.hpp>

class TestFileNames : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void namesWithColons_data();
    void namesWithColons();

  private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previous;
};

void TestFileNames::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    QVERIFY(testsupport::writeGrayClip(QStringLiteral("clip.mp4"), {10, 20, 30}));
}

void TestFileNames::cleanup()
{
    QDir::setCurrent(m_previous);
    m_dir.reset();
}

void TestFileNames::namesWithColons_data()
{
    QTest::addColumn<QString>("file"); // the clip is copied to this name; empty: no file made
    QTest::addColumn<QString>("name"); // as given, relative to the working folder
    QTest::addColumn<bool>("plays");

    QTest::newRow("a take") << "take:1.mp4"
                            << "take:1.mp4" << true;
    QTest::newRow("file: in the name") << "file:clip.mp4"
                                       << "file:clip.mp4" << true;
    QTest::newRow("concat protocol") << QString() << "concat:clip.mp4|clip.mp4" << false;
    QTest::newRow("subfile protocol") << QString() << "subfile:,start,0,end,0,:clip.mp4" << false;
    QTest::newRow("a file named like the concat protocol") << "concat:clip.mp4"
                                                           << "concat:clip.mp4" << true;
}

void TestFileNames::namesWithColons()
{
    QFETCH(QString, file);
    QFETCH(QString, name);
    QFETCH(bool, plays);
    if (!file.isEmpty())
        QVERIFY(QFile::copy(QStringLiteral("clip.mp4"), file));

    for (const Media::Decoder decoder : {Media::Decoder::Native, Media::Decoder::OpenCv}) {
        const std::unique_ptr<Media::FrameSource> source = Media::makeFrameSource(decoder, 30, 1);
        cv::Mat panel(360, 360, CV_8UC1);
        QCOMPARE(source->open(name.toStdString()) == Media::OpenOutcome::Opened && source->next(panel),
                 plays);
    }
    const VideoThread thread(name, 30, false);
    QCOMPARE(thread.opened(), plays);
    QCOMPARE(thread.openOutcome() == Media::OpenOutcome::Opened, plays);
}

QTEST_GUILESS_MAIN(TestFileNames)
#include "tst_file_names.moc"
