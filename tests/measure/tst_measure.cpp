// Meter output read as spot readers print it, meter commands that fail, hang or print garbage, the
// gamma fit on model panels (with and without meter noise), LUT files and the correction they carry.

#include <lut_file.h>
#include <meter.h>
#include <response.h>

#include <opencv2/core.hpp>

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <random>

using namespace Measure;
using namespace std::chrono_literals;

namespace {

// The panel model the emulator answers with: B + (W - B) (g / 255)^G.
struct Panel
{
    double gamma = 2.4, white = 200, black = 0.2;
    double at(int level) const { return black + (white - black) * std::pow(level / 255.0, gamma); }
};

// The response of `panel` at `levels`, each reading the mean of `count` with Gaussian noise.
Response measure(const Panel &panel, const QList<int> &levels, const Media::GrayTable &lut, double noise = 0,
                 int count = 1, std::mt19937 *rng = nullptr)
{
    QList<Reading> readings;
    std::normal_distribution<double> gauss(0, noise > 0 ? noise : 1);
    for (int level : levels) {
        double sum = 0;
        for (int i = 0; i < count; ++i)
            sum += panel.at(lut[size_t(level)]) + (noise > 0 ? gauss(*rng) : 0);
        Reading r;
        r.Y = sum / count;
        readings << r;
    }
    return analyseResponse(levels, readings);
}

Response measure(const Panel &panel, const QList<int> &levels = defaultLevels())
{
    return measure(panel, levels, Media::identityGrayTable());
}

MeterCommand shellMeter(const QString &script, std::chrono::milliseconds timeout = kDefaultMeterTimeout)
{
    MeterCommand c;
    c.text = QStringLiteral("sh -c '%1'").arg(script);
    c.program = QStringLiteral("/bin/sh");
    c.arguments = QStringList{QStringLiteral("-c"), script};
    c.timeout = timeout;
    return c;
}

} // namespace

class TestMeasure : public QObject
{
    Q_OBJECT
  private slots:
    void readings_data();
    void readings();
    void commandLines_data();
    void commandLines();
    void meterRuns_data();
    void meterRuns();
    void meterCancel();
    void gammaFit_data();
    void gammaFit();
    void gammaUnderNoise();
    void responseSummary();
    void levels_data();
    void levels();
    void targets_data();
    void targets();
    void lutFiles_data();
    void lutFiles();
    void lutRoundTrip();
    void correction_data();
    void correction();
    void correctionRefused();
    void tableApplied();
    void tableAppliedToEveryPixel_data();
    void tableAppliedToEveryPixel();
    void wholeFiles();
};

void TestMeasure::readings_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("found");
    QTest::addColumn<double>("Y");
    QTest::addColumn<double>("x"); // NaN: none
    QTest::addColumn<double>("y");
    const double none = qQNaN();
    QTest::newRow("spotread -x") << "Result is XYZ: 95.047 100.000 108.883, Yxy: 100.000 0.3127 0.3290\n"
                                 << true << 100.0 << 0.3127 << 0.3290;
    QTest::newRow("spotread Lab") << "Result is XYZ: 19.0 20.0 21.8, D50 Lab: 51.8 0.0 0.0\n"
                                  << true << 20.0 << 19.0 / 60.8 << 20.0 / 60.8;
    QTest::newRow("prompts before") << "Place instrument on spot 1 of 3\nCalibration 2 done\n"
                                       "Result is XYZ: 1 2 3, Yxy: 2 0.1667 0.3333\n"
                                    << true << 2.0 << 0.1667 << 0.3333;
    QTest::newRow("plain number") << "12.5 cd/m2\n" << true << 12.5 << none << none;
    QTest::newRow("first number") << "reading:\nY = 3.5e1, error 2\n" << true << 35.0 << none << none;
    QTest::newRow("negative near black") << "-0.031\n" << true << -0.031 << none << none;
    QTest::newRow("crlf") << "\r\n7.25\r\n" << true << 7.25 << none << none;
    QTest::newRow("XYZ of zero") << "XYZ: 0 0 0\n" << true << 0.0 << none << none;
    QTest::newRow("broken result line") << "Result is XYZ: n/a\n42\n" << false << 0.0 << none << none;
    QTest::newRow("garbage") << "instrument not found\n" << false << 0.0 << none << none;
    QTest::newRow("not a number") << "nan inf\n" << false << 0.0 << none << none;
    QTest::newRow("nothing") << "" << false << 0.0 << none << none;
}

void TestMeasure::readings()
{
    QFETCH(QString, output);
    QFETCH(bool, found);
    const auto r = parseReading(output);
    QCOMPARE(r.has_value(), found);
    if (!found)
        return;
    QFETCH(double, Y);
    QFETCH(double, x);
    QFETCH(double, y);
    QCOMPARE(r->Y, Y);
    QCOMPARE(std::isnan(r->x), std::isnan(x));
    if (!std::isnan(x)) {
        QVERIFY(std::abs(r->x - x) < 1e-9);
        QVERIFY(std::abs(r->y - y) < 1e-9);
    }
}

void TestMeasure::commandLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("words"); // empty: refused
    QTest::newRow("spotread") << "spotread -e -x -O" << QStringList{"spotread", "-e", "-x", "-O"};
    QTest::newRow("quoted") << R"(my-meter --port "/dev/tty USB0" -n)"
                            << QStringList{"my-meter", "--port", "/dev/tty USB0", "-n"};
    // Shell syntax is just words: nothing is expanded or run.
    QTest::newRow("no shell") << "meter; rm -rf $HOME | cat"
                              << QStringList{"meter;", "rm", "-rf", "$HOME", "|", "cat"};
    QTest::newRow("single quotes") << "sh -c 'echo \"Yxy: 1 2 3\"; exit 0'"
                                   << QStringList{"sh", "-c", "echo \"Yxy: 1 2 3\"; exit 0"};
    QTest::newRow("escapes") << R"(m a\ b "c \"d\"" '' e)" << QStringList{"m", "a b", "c \"d\"", "", "e"};
    QTest::newRow("empty") << "   " << QStringList{};
    QTest::newRow("unbalanced single") << "sh -c 'echo" << QStringList{};
    QTest::newRow("unbalanced") << R"(meter "open)" << QStringList{};
}

void TestMeasure::commandLines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, words);
    MeterCommand c;
    QString error;
    QCOMPARE(parseMeterCommand(text, &c, &error), !words.isEmpty());
    if (words.isEmpty()) {
        QVERIFY(!error.isEmpty());
        return;
    }
    QCOMPARE(QStringList{c.program} + c.arguments, words);
    QCOMPARE(c.timeout, kDefaultMeterTimeout);
}

void TestMeasure::meterRuns_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<double>("Y");         // NaN: an error
    QTest::addColumn<QStringList>("says"); // in the error
    QTest::newRow("reading") << "echo Result is XYZ: 1 2 3, Yxy: 2 0.1667 0.3333" << 2.0 << QStringList{};
    QTest::newRow("reading on stdout, noise on stderr") << "echo 5 >&2; echo 9.5" << 9.5 << QStringList{};
    QTest::newRow("exit status") << "echo no instrument >&2; exit 3" << qQNaN()
                                 << QStringList{"exit status 3", "no instrument"};
    QTest::newRow("garbage") << "echo hello there" << qQNaN() << QStringList{"no reading", "hello there"};
    QTest::newRow("silent") << "true" << qQNaN() << QStringList{"no reading", "(nothing)"};
    QTest::newRow("hangs") << "echo warming up; sleep 30" << qQNaN()
                           << QStringList{"within 0.3 s", "warming up"};
    // The whole group goes at the time-out, not only the shell.
    QTest::newRow("hangs in a child") << "sleep 30 & wait" << qQNaN() << QStringList{"within 0.3 s"};
    QTest::newRow("crashes") << "kill -9 $$" << qQNaN() << QStringList{"crashed"};
    QTest::newRow("waits for a key") << "read key; echo 4" << 4.0 << QStringList{};
}

void TestMeasure::meterRuns()
{
    QFETCH(QString, script);
    QFETCH(double, Y);
    QFETCH(QStringList, says);
    const MeterCommand command = shellMeter(script, 300ms);
    QElapsedTimer clock;
    clock.start();
    const MeterResult r = Meter::readOnce(command);
    QVERIFY2(clock.elapsed() < 10000, "the time-out must end a hanging meter");
    QCOMPARE(r.ok(), !std::isnan(Y));
    if (r.ok()) {
        QCOMPARE(r.reading->Y, Y);
        return;
    }
    QVERIFY2(r.error.contains(command.text), qPrintable(r.error));
    for (const QString &s : says)
        QVERIFY2(r.error.contains(s), qPrintable(r.error));
}

void TestMeasure::meterCancel()
{
    MeterCommand missing;
    QString error;
    QVERIFY(parseMeterCommand(QStringLiteral("/nonexistent/meter -x"), &missing, &error));
    const MeterResult notStarted = Meter::readOnce(missing);
    QVERIFY(!notStarted.ok());
    QVERIFY2(notStarted.error.contains(QLatin1String("did not start")), qPrintable(notStarted.error));

    Meter meter(shellMeter(QStringLiteral("sleep 30")));
    QList<MeterResult> results;
    connect(&meter, &Meter::finished, this, [&](const MeterResult &r) { results << r; });
    meter.start();
    QVERIFY(meter.isRunning());
    meter.cancel();
    QTRY_COMPARE(results.size(), 1);
    QVERIFY(results.first().error.contains(QLatin1String("stopped")));
    QVERIFY(!meter.isRunning());
}

void TestMeasure::gammaFit_data()
{
    QTest::addColumn<double>("gamma");
    QTest::addColumn<double>("white");
    QTest::addColumn<double>("black");
    QTest::addColumn<QString>("levels");
    QTest::newRow("2.4 on 200 / 0.2") << 2.4 << 200.0 << 0.2 << "0:255:16";
    QTest::newRow("2.2 defaults") << 2.2 << 250.0 << 0.25 << "0:255:16";
    QTest::newRow("linear") << 1.0 << 100.0 << 0.0 << "0:255:51";
    QTest::newRow("steep, fine steps") << 3.0 << 500.0 << 1.0 << "0:255:5";
    QTest::newRow("downwards") << 1.8 << 120.0 << 0.5 << "255:0:32";
    QTest::newRow("three levels") << 2.6 << 90.0 << 0.1 << "0:255:100";
}

void TestMeasure::gammaFit()
{
    QFETCH(double, gamma);
    QFETCH(double, white);
    QFETCH(double, black);
    QFETCH(QString, levels);
    QList<int> list;
    QString error;
    QVERIFY(parseLevels(levels, &list, &error));
    const Response r = measure(Panel{gamma, white, black}, list);
    QVERIFY(r.gamma.has_value());
    QVERIFY2(std::abs(*r.gamma - gamma) < 1e-9, qPrintable(QString::number(*r.gamma)));
    QCOMPARE(r.black, black);
    QCOMPARE(r.white, white);
    QVERIFY(r.monotonic);
}

void TestMeasure::gammaUnderNoise()
{
    // A meter with 0.5 cd/m² of noise, four readings per level, against 2.4 on 200 / 0.2: near black
    // a reading is mostly noise, and the weighted fit must not follow it.
    std::mt19937 rng(20261221);
    double worst = 0;
    for (int run = 0; run < 500; ++run) {
        const Response r = measure(Panel{}, defaultLevels(), Media::identityGrayTable(), 0.5, 4, &rng);
        QVERIFY(r.gamma.has_value());
        worst = std::max(worst, std::abs(*r.gamma - 2.4));
    }
    QVERIFY2(worst < 0.05, qPrintable(QString::number(worst)));
}

void TestMeasure::responseSummary()
{
    // Out of order, with a dip, a black of 0 and one meter without chromaticity.
    QList<Reading> readings = {{50, 0.31, 0.33}, {0, 0.3, 0.3}, {40, qQNaN(), qQNaN()}, {100, 0.31, 0.33}};
    const Response r = analyseResponse({128, 0, 192, 255}, readings);
    QCOMPARE(r.black, 0.0);
    QCOMPARE(r.white, 100.0);
    QVERIFY(std::isinf(r.contrast));
    QVERIFY(!r.monotonic);
    const QJsonObject o = toJson(r);
    for (const char *key : {"levels", "Y", "x", "y", "black", "white", "contrast", "monotonic", "gamma"})
        QVERIFY2(o.contains(QLatin1String(key)), key);
    QVERIFY(o.value(QLatin1String("contrast")).isNull());
    QVERIFY(o.value(QLatin1String("x")).toArray().at(2).isNull());
    QCOMPARE(o.value(QLatin1String("levels")).toArray().at(0).toInt(), 128);
    QCOMPARE(toCsv(r),
             QByteArray("level,Y,x,y\n128,50,0.31,0.33\n0,0,0.3,0.3\n192,40,,\n255,100,0.31,0.33\n"));

    // Only black and white: no gamma, and the report says so with null.
    const Response two = analyseResponse({0, 255}, {{0.2}, {200}});
    QVERIFY(!two.gamma.has_value());
    QVERIFY(toJson(two).value(QLatin1String("gamma")).isNull());
    QCOMPARE(two.contrast, 1000.0);
}

void TestMeasure::levels_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("levels"); // empty: refused
    QTest::newRow("default form") << "0:255:16" << QList<int>{0,   16,  32,  48,  64,  80,  96,  112, 128,
                                                              144, 160, 176, 192, 208, 224, 240, 255};
    QTest::newRow("step lands") << "0:255:85" << QList<int>{0, 85, 170, 255};
    QTest::newRow("end always in") << "10:50:25" << QList<int>{10, 35, 50};
    QTest::newRow("downwards") << "255:0:100" << QList<int>{255, 155, 55, 0};
    QTest::newRow("one level") << "128:128:1" << QList<int>{128};
    QTest::newRow("step 0") << "0:255:0" << QList<int>{};
    QTest::newRow("past 255") << "0:256:16" << QList<int>{};
    QTest::newRow("two fields") << "0:255" << QList<int>{};
    QTest::newRow("words") << "a:b:c" << QList<int>{};
}

void TestMeasure::levels()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, levels);
    QList<int> got;
    QString error;
    QCOMPARE(parseLevels(text, &got, &error), !levels.isEmpty());
    if (levels.isEmpty())
        QVERIFY(error.contains(text));
    else
        QCOMPARE(got, levels);
}

void TestMeasure::targets_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("gamma"); // 0: refused
    QTest::newRow("gamma") << "gamma:2.2" << 2.2;
    QTest::newRow("case") << "Gamma:2.4" << 2.4;
    QTest::newRow("linear") << "linear" << 1.0;
    QTest::newRow("no value") << "gamma:" << 0.0;
    QTest::newRow("too steep") << "gamma:11" << 0.0;
    QTest::newRow("srgb") << "srgb" << 0.0;
}

void TestMeasure::targets()
{
    QFETCH(QString, text);
    QFETCH(double, gamma);
    Target t;
    QString error;
    QCOMPARE(parseTarget(text, &t, &error), gamma > 0);
    if (gamma > 0) {
        QCOMPARE(t.gamma, gamma);
        Target back;
        QVERIFY(parseTarget(t.text(), &back, &error));
        QCOMPARE(back.gamma, gamma);
    }
}

void TestMeasure::lutFiles_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error"); // empty: read
    QByteArray ramp;
    for (int i = 0; i < 256; ++i)
        ramp += QByteArray::number(255 - i) + '\n';
    QTest::newRow("plain") << ramp << QString();
    QTest::newRow("comments and blanks")
        << "# header\n\n" + ramp.replace("\n128\n", "\n128   # mid\n") + "\n# end\n"
        << QString();
    QTest::newRow("crlf") << QByteArray(ramp).replace('\n', "\r\n") << QString();
    QByteArray bad = ramp;
    bad.replace("\n250\n", "\n250.5\n"); // line 6
    QTest::newRow("fraction") << bad << "t.lut line 6: \"250.5\"";
    QTest::newRow("too high") << "256\n" + ramp << "t.lut line 1: \"256\"";
    QTest::newRow("negative") << "-1\n" + ramp << "t.lut line 1";
    QTest::newRow("two on a line") << "1 2\n" + ramp << "t.lut line 1";
    QTest::newRow("257 levels") << ramp + "0\n"
                                << "t.lut line 257: more than 256";
    QTest::newRow("255 levels") << ramp.mid(ramp.indexOf('\n') + 1) << "t.lut holds 255 levels";
    QTest::newRow("empty") << QByteArray() << "t.lut holds 0 levels";
}

void TestMeasure::lutFiles()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    LutFile file;
    QString message;
    QCOMPARE(parseLut(text, QStringLiteral("t.lut"), &file, &message), error.isEmpty());
    if (!error.isEmpty()) {
        QVERIFY2(message.startsWith(error), qPrintable(message));
        return;
    }
    for (int g = 0; g < 256; ++g)
        QCOMPARE(int(file.lut.table[size_t(g)]), 255 - g);
    QCOMPARE(file.lut.name, QStringLiteral("t.lut"));
    QCOMPARE(file.lut.checksum, lutChecksum(file.lut.table));
}

void TestMeasure::lutRoundTrip()
{
    Media::GrayTable table{};
    for (int g = 0; g < 256; ++g)
        table[size_t(g)] = std::uint8_t((g * 7) % 256);
    Target target;
    target.gamma = 2.2;
    const QByteArray text =
        lutText(table, target, {QStringLiteral("measured black 0.2 cd/m², white 200 cd/m²")});
    LutFile file;
    QString error;
    QVERIFY2(parseLut(text, QStringLiteral("x.lut"), &file, &error), qPrintable(error));
    QVERIFY(file.lut.table == table);
    QVERIFY(file.target.has_value());
    QCOMPARE(file.target->gamma, 2.2);
    // The identity's checksum is zlib's crc32(bytes(range(256))).
    QCOMPARE(lutChecksum(Media::identityGrayTable()), 0x29058c73u);
    file.lut.checksum = lutChecksum(Media::identityGrayTable());
    QCOMPARE(lutLabel(file.lut), QStringLiteral("x.lut (crc32 29058c73)"));
}

void TestMeasure::correction_data()
{
    QTest::addColumn<double>("panelGamma");
    QTest::addColumn<QString>("target");
    QTest::addColumn<double>("noise");
    QTest::newRow("2.4 to 2.2") << 2.4 << "gamma:2.2" << 0.0;
    QTest::newRow("2.4 to linear") << 2.4 << "linear" << 0.0;
    QTest::newRow("1.8 to 2.4") << 1.8 << "gamma:2.4" << 0.0;
    QTest::newRow("2.4 to 2.2, noisy meter") << 2.4 << "gamma:2.2" << 0.5;
}

void TestMeasure::correction()
{
    QFETCH(double, panelGamma);
    QFETCH(QString, target);
    QFETCH(double, noise);
    Target t;
    QString error;
    QVERIFY(parseTarget(target, &t, &error));
    const Panel panel{panelGamma, 200, 0.2};
    std::mt19937 rng(7);
    const Response measured = measure(panel, defaultLevels(), Media::identityGrayTable(), noise, 4, &rng);
    const auto lut = correctionLut(measured, t, &error);
    QVERIFY2(lut.has_value(), qPrintable(error));
    for (int g = 1; g < 256; ++g)
        QVERIFY((*lut)[size_t(g)] >= (*lut)[size_t(g - 1)]);
    QCOMPARE(int((*lut)[255]), 255);

    // The panel through the LUT, measured again: the target's gamma, close to its curve.
    const Response verified = measure(panel, defaultLevels(), *lut, noise, 4, &rng);
    QVERIFY(verified.gamma.has_value());
    QVERIFY2(std::abs(*verified.gamma - t.gamma) < 0.05, qPrintable(QString::number(*verified.gamma)));
    const double off = targetErrorPercent(verified, t);
    QVERIFY2(off < (noise > 0 ? 2.0 : 1.0), qPrintable(QString::number(off)));
}

void TestMeasure::correctionRefused()
{
    Target t;
    QString error;
    QVERIFY(!correctionLut(analyseResponse({128}, {{50}}), t, &error).has_value());
    QVERIFY(error.contains(QLatin1String("two gray levels")));
    QVERIFY(!correctionLut(analyseResponse({0, 255}, {{5}, {5}}), t, &error).has_value());
    QVERIFY(error.contains(QLatin1String("not brighter")));
    // A panel that falls back at the top: the LUT still never falls.
    const auto lut =
        correctionLut(analyseResponse({0, 128, 200, 255}, {{0.1}, {40}, {180}, {150}}), t, &error);
    QVERIFY(lut.has_value());
    for (int g = 1; g < 256; ++g)
        QVERIFY((*lut)[size_t(g)] >= (*lut)[size_t(g - 1)]);
}

void TestMeasure::tableApplied()
{
    cv::Mat gray(3, 100, CV_8UC1);
    for (int i = 0; i < gray.cols; ++i)
        gray.col(i).setTo(i);
    cv::Mat same = gray.clone();
    Media::applyGrayTable(Media::identityGrayTable(), same);
    QCOMPARE(cv::countNonZero(same != gray), 0);
    Media::GrayTable inverse{};
    for (int g = 0; g < 256; ++g)
        inverse[size_t(g)] = std::uint8_t(255 - g);
    Media::applyGrayTable(inverse, gray);
    QCOMPARE(int(gray.at<uchar>(2, 0)), 255);
    QCOMPARE(int(gray.at<uchar>(1, 99)), 156);
}

// Every pixel through the table, whatever the image's length against the vector block (64) and
// whether its rows are contiguous, against a lookup pixel by pixel.
void TestMeasure::tableAppliedToEveryPixel_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("cols");
    QTest::addColumn<bool>("roi"); // a window of a larger image: its rows are not contiguous
    QTest::newRow("one pixel") << 1 << 1 << false;
    QTest::newRow("one short of a block") << 1 << 63 << false;
    QTest::newRow("a block and one") << 1 << 65 << false;
    QTest::newRow("the panel") << 360 << 360 << false;
    QTest::newRow("odd rows of a window") << 7 << 131 << true;
}

void TestMeasure::tableAppliedToEveryPixel()
{
    QFETCH(int, rows);
    QFETCH(int, cols);
    QFETCH(bool, roi);
    cv::RNG rng(rows * 1000 + cols);
    Media::GrayTable table{};
    for (auto &entry : table)
        entry = std::uint8_t(rng.uniform(0, 256));
    cv::Mat whole(rows + 2, cols + 5, CV_8UC1);
    rng.fill(whole, cv::RNG::UNIFORM, 0, 256);
    cv::Mat gray = roi ? whole(cv::Rect(3, 1, cols, rows)) : whole(cv::Rect(0, 0, cols + 5, rows + 2));
    QCOMPARE(gray.isContinuous(), !roi);
    const cv::Mat before = whole.clone();
    Media::applyGrayTable(table, gray);
    for (int y = 0; y < whole.rows; ++y) {
        for (int x = 0; x < whole.cols; ++x) {
            const bool inside = !roi || (x >= 3 && x < 3 + cols && y >= 1 && y < 1 + rows);
            const uchar was = before.at<uchar>(y, x);
            const uchar want = inside ? table[was] : was;
            if (whole.at<uchar>(y, x) != want)
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2): %3 became %4, not %5")
                                     .arg(x)
                                     .arg(y)
                                     .arg(was)
                                     .arg(whole.at<uchar>(y, x))
                                     .arg(want)));
        }
    }
}

void TestMeasure::wholeFiles()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.json"));
    QString error;
    QVERIFY(saveWhole(path, "first", &error));
    QVERIFY(saveWhole(path, "second", &error));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("second"));
    // A folder that is not there: an error naming the file, and nothing written anywhere.
    const QString lost = dir.filePath(QStringLiteral("missing/r.json"));
    QVERIFY(!saveWhole(lost, "x", &error));
    QVERIFY(error.contains(lost));
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"r.json"});
}

QTEST_GUILESS_MAIN(TestMeasure)
#include "tst_measure.moc"
