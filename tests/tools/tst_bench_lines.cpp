// The benchmarks print one JSON line naming what they played: a file name with a quote, a
// backslash or a tab must still make a line that parses, naming the file as it is.

#include "folders.h"
#include "gray_clip.h"
#include "lut_file.h"
#include "process_run.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTest>

using namespace std::chrono_literals;

namespace {

constexpr auto kBenchTimeout = 120s;
// Each character a JSON string must escape, and one it may carry as it is.
const QString kAwkward = QStringLiteral("a \"quoted\" \\ back\tslash 'x'");

} // namespace

class TestBenchLines : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void namesTheFile_data();
    void namesTheFile();
    void refusesWhatItCannotMeasure_data();
    void refusesWhatItCannotMeasure();

  private:
    testsupport::RuntimeFolder m_runtime;
    testsupport::WorkFolder m_work;
};

void TestBenchLines::initTestCase()
{
    QVERIFY(m_runtime.install());
    QVERIFY(m_work.enter());
    // Written under a plain name (the writer takes its name as a URL), then renamed.
    QVERIFY(
        testsupport::writeGrayClip(m_work.filePath(QStringLiteral("plain.mp4")), std::vector<int>(120, 128)));
    QVERIFY(QFile::rename(m_work.filePath(QStringLiteral("plain.mp4")), m_work.filePath(kAwkward + ".mp4")));
    QFile lut(m_work.filePath(kAwkward + ".lut"));
    QVERIFY(lut.open(QIODevice::WriteOnly));
    lut.write(Measure::lutText(Media::identityGrayTable(), std::nullopt));
}

void TestBenchLines::namesTheFile_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("named");
    const QString video = m_work.filePath(kAwkward + ".mp4");
    const QString lut = m_work.filePath(kAwkward + ".lut");
    QTest::newRow("window bench, the video")
        << QStringLiteral(VEXORA_WINDOW_BENCH_PATH) << QStringList{video, "0.3", "30"} << "video"
        << kAwkward + ".mp4";
    QTest::newRow("stream bench, the LUT")
        << QStringLiteral(VEXORA_STREAM_BENCH_PATH)
        << QStringList{"--video", video, "--fps", "30", "--seconds", "0.3", "--lut", lut} << "lut"
        << kAwkward + ".lut (crc32 ";
}

void TestBenchLines::namesTheFile()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(QString, key);
    QFETCH(QString, named);
    const testsupport::ProcessRun run = testsupport::runProcess(program, args, {}, kBenchTimeout);
    QVERIFY2(run.code == 0, run.err.constData());
    const QList<QJsonObject> lines = testsupport::jsonLines(run.out);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(key), run.out.constData());
    QVERIFY2(lines[0][key].toString().startsWith(named), run.out.constData());
}

void TestBenchLines::refusesWhatItCannotMeasure_data()
{
    QTest::addColumn<QStringList>("args");
    const QString video = m_work.filePath(kAwkward + ".mp4");
    // A missing file once left the window's error box open for good.
    QTest::newRow("no such video") << QStringList{m_work.filePath("missing.mp4"), "0.3", "30"};
    QTest::newRow("no window") << QStringList{video, "0", "30"};
    QTest::newRow("a rate that is no number") << QStringList{video, "0.3", "fast"};
    QTest::newRow("a rate below 1") << QStringList{video, "0.3", "0"};
}

// Refused at once with its usage, exit 2, and no JSON line.
void TestBenchLines::refusesWhatItCannotMeasure()
{
    QFETCH(QStringList, args);
    const testsupport::ProcessRun run =
        testsupport::runProcess(QStringLiteral(VEXORA_WINDOW_BENCH_PATH), args, {}, kBenchTimeout);
    QCOMPARE(run.code, 2);
    QVERIFY(testsupport::jsonLines(run.out).isEmpty());
    QVERIFY(!run.err.isEmpty());
}

QTEST_GUILESS_MAIN(TestBenchLines)
#include "tst_bench_lines.moc"
