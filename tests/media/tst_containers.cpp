// Every common video container through our decoding path: a short clip of one gray level in each,
// written by ffmpeg, opens and shows that level on the panel, and the window offers and accepts
// its file name.

#include "file_kinds.h"
#include "frame_source.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/core.hpp>

namespace {

constexpr int kLevel = 0x80;
constexpr int kLevelTolerance = 3; // limited-range YUV and back

} // namespace

class TestContainers : public QObject
{
    Q_OBJECT
  private slots:
    void opensAndShows_data();
    void opensAndShows();

  private:
    QTemporaryDir m_dir;
};

void TestContainers::opensAndShows_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("codec"); // ffmpeg's output options
    QTest::newRow("MP4, H.264") << "clip.mp4" << QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p"};
    QTest::newRow("MKV, FFV1") << "clip.mkv" << QStringList{"-c:v", "ffv1"};
    QTest::newRow("MOV, MPEG-4") << "clip.mov" << QStringList{"-c:v", "mpeg4"};
    QTest::newRow("WebM, VP9") << "clip.webm" << QStringList{"-c:v", "libvpx-vp9"};
    QTest::newRow("AVI, Motion JPEG") << "clip.avi" << QStringList{"-c:v", "mjpeg", "-pix_fmt", "yuvj420p"};
    QTest::newRow("animated GIF") << "clip.gif" << QStringList{"-c:v", "gif"};
    QTest::newRow("MPEG-2 program stream") << "clip.mpg" << QStringList{"-c:v", "mpeg2video"};
    QTest::newRow("MPEG transport stream")
        << "clip.ts" << QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p"};
    QTest::newRow("WMV") << "clip.wmv" << QStringList{"-c:v", "wmv2"};
    QTest::newRow("FLV") << "clip.flv" << QStringList{"-c:v", "flv"};
    QTest::newRow("Ogg, Theora") << "clip.ogv" << QStringList{"-c:v", "libtheora"};
}

void TestContainers::opensAndShows()
{
    QFETCH(QString, file);
    QFETCH(QStringList, codec);
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (exe.isEmpty())
        QSKIP("ffmpeg is not installed (scripts/deps.sh installs it)");
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(file);
    QProcess ffmpeg;
    ffmpeg.start(exe, QStringList{"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  QStringLiteral("color=c=0x%1%1%1:s=64x48:r=10:d=0.5").arg(kLevel, 2, 16)} +
                          codec + QStringList{path});
    QVERIFY(ffmpeg.waitForFinished(60000));
    QVERIFY2(ffmpeg.exitCode() == 0, ffmpeg.readAllStandardError().constData());

    QVERIFY(Media::isVideoName(path));
    QVERIFY(Media::videoFilter(QStringLiteral("All videos"))
                .contains(QStringLiteral("*.") + QFileInfo(file).suffix()));
    const auto source = Media::makeFrameSource(Media::Decoder::Native, 30);
    QCOMPARE(source->open(path.toStdString()), Media::OpenOutcome::Opened);
    cv::Mat panel;
    QVERIFY(source->next(panel));
    QCOMPARE(panel.size(), cv::Size(360, 360));
    QVERIFY2(std::abs(int(panel.at<uchar>(180, 180)) - kLevel) <= kLevelTolerance,
             qPrintable(QString::number(panel.at<uchar>(180, 180))));
}

QTEST_GUILESS_MAIN(TestContainers)
#include "tst_containers.moc"
