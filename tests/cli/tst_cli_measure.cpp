// Measuring as a bench script does: the real vexora-cli against an emulated panel read by
// `vexora-emulator --read-meter`, the response and its gamma, the LUT written and verified, the LUT
// and raw: forms at the board, meters that fail, hang or print garbage, the shell and sequences.

#include "device_packet.h"
#include "emulator_process.h"
#include "folders.h"
#include "lut_file.h"
#include "process_run.h"
#include "render.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <opencv2/core.hpp>

#include <chrono>
#include <cmath>

#ifndef VEXORA_EMULATOR_PATH
#error "VEXORA_EMULATOR_PATH must name the vexora-emulator executable"
#endif
#ifndef VEXORA_CLI_PATH
#error "VEXORA_CLI_PATH must name the vexora-cli executable"
#endif

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds kCliTimeout = 120s;
const QString kPanel = QStringLiteral("gamma=2.4,white=200,black=0.2");

using CliRun = testsupport::ProcessRun;

CliRun runCli(const QStringList &args, const QByteArray &input = {})
{
    return testsupport::runProcess(QStringLiteral(VEXORA_CLI_PATH), args, input, kCliTimeout);
}

QString meterOf(const QString &serial)
{
    return QStringLiteral("\"%1\" --read-meter --serial %2")
        .arg(QStringLiteral(VEXORA_EMULATOR_PATH), serial);
}

QJsonObject readJson(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

QList<QJsonObject> answers(const QByteArray &out)
{
    return testsupport::jsonLines(out);
}

cv::Mat field(int gray)
{
    return cv::Mat(Patterns::kSide, Patterns::kSide, CV_8UC1, cv::Scalar(gray));
}

// The crc32= of the last frame the headless board printed.
QString lastFrameCrc(testsupport::EmulatorProcess &emu)
{
    return emu.lastFrameCrc();
}

// The commands of the packets a headless board printed after line `from`.
QStringList commandsSince(testsupport::EmulatorProcess &emu, qsizetype from)
{
    QStringList out;
    const QList<QByteArray> lines = emu.lines();
    for (qsizetype i = from; i < lines.size(); ++i)
        out << QString::fromLatin1(lines[i].split(' ').value(1));
    return out;
}

} // namespace

class TestCliMeasure : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void responseLutAndVerify();
    void noisyMeter();
    void badMeters_data();
    void badMeters();
    void refusals_data();
    void refusals();
    void shellMeasures();
    void sequenceSteps();

  private:
    testsupport::RuntimeFolder m_runtime;
    QTemporaryDir m_dir;
};

void TestCliMeasure::initTestCase()
{
    QVERIFY(m_runtime.install());
    QVERIFY(m_dir.isValid());
}

void TestCliMeasure::responseLutAndVerify()
{
    const QString record = m_dir.filePath(QStringLiteral("rec"));
    testsupport::EmulatorProcess emu(QStringLiteral(VEXORA_EMULATOR_PATH));
    QVERIFY(emu.startBoard(QStringLiteral("MEAS1"), {"--panel-response", kPanel, "--record", record}));
    const QStringList measure{"measure", "--serial", "MEAS1", "--meter", meterOf("MEAS1"), "--settle", "0"};

    const QString json = m_dir.filePath(QStringLiteral("r.json")),
                  csv = m_dir.filePath(QStringLiteral("r.csv"));
    const QString png = m_dir.filePath(QStringLiteral("r.png")),
                  svg = m_dir.filePath(QStringLiteral("r.svg"));
    CliRun run = runCli(measure + QStringList{"response", "--json", json, "--csv", csv, "--plot", png});
    QVERIFY2(run.code == 0, run.err.constData());
    QJsonObject r = readJson(json);
    QCOMPARE(r.value("levels").toArray().size(), 17);
    QVERIFY2(std::abs(r.value("gamma").toDouble() - 2.4) < 0.03, run.out.constData());
    QVERIFY(std::abs(r.value("black").toDouble() - 0.2) < 1e-6);
    QVERIFY(std::abs(r.value("white").toDouble() - 200) < 1e-6);
    QVERIFY(std::abs(r.value("contrast").toDouble() - 1000) < 1e-3);
    QVERIFY(r.value("monotonic").toBool());
    QCOMPARE(r.value("x").toArray().at(3).toDouble(), 0.3127);
    QVERIFY(run.out.contains("gamma 2.4"));
    QFile csvFile(csv);
    QVERIFY(csvFile.open(QIODevice::ReadOnly));
    QCOMPARE(csvFile.readAll().count('\n'), 18);
    QCOMPARE(QImage(png).size(), QSize(800, 500));
    run = runCli(measure + QStringList{"response", "--levels", "0:255:85", "--plot", svg});
    QCOMPARE(run.code, 0);
    QFile svgFile(svg);
    QVERIFY(svgFile.open(QIODevice::ReadOnly));
    QVERIFY(svgFile.readAll().startsWith("<svg"));

    // The correcting LUT, from the panel's own response.
    const QString lutPath = m_dir.filePath(QStringLiteral("to22.lut"));
    run = runCli(measure + QStringList{"lut", "--target", "gamma:2.2", "--out", lutPath});
    QVERIFY2(run.code == 0, run.err.constData());
    Measure::LutFile lut;
    QString error;
    QVERIFY2(Measure::readLutFile(lutPath, &lut, &error), qPrintable(error));
    for (int g = 1; g < 256; ++g)
        QVERIFY(lut.lut.table[size_t(g)] >= lut.lut.table[size_t(g - 1)]);
    QVERIFY(lut.target && lut.target->gamma == 2.2);
    QVERIFY(run.out.contains(Measure::lutLabel(lut.lut).toUtf8()));

    // Verified through it: the target's gamma, and its largest error in percent of white.
    const QString verified = m_dir.filePath(QStringLiteral("v.json"));
    run = runCli(measure + QStringList{"response", "--lut", lutPath, "--json", verified});
    QVERIFY2(run.code == 0, run.err.constData());
    r = readJson(verified);
    QVERIFY2(std::abs(r.value("gamma").toDouble() - 2.2) < 0.05, run.out.constData());
    QCOMPARE(r.value("target").toString(), QStringLiteral("gamma:2.2"));
    QVERIFY2(r.value("max_error_percent").toDouble() < 1.0, run.out.constData());
    QCOMPARE(r.value("lut").toObject().value("crc32").toString(), Patterns::checksumText(lut.lut.checksum));

    // At the board: gray:128 through the LUT, raw:gray:128 past it, the buttons' frames as they are.
    const int mapped = lut.lut.table[128];
    QVERIFY(mapped != 128);
    const QStringList brief{"--seconds", "0.1", "--lut", lutPath};
    run = runCli(QStringList{"show", "--serial", "MEAS1", "pattern", "gray:128"} + brief);
    QCOMPARE(run.code, 0);
    QTRY_COMPARE(lastFrameCrc(emu), Patterns::checksumText(Patterns::frameChecksum(field(mapped))));
    run = runCli(QStringList{"show", "--serial", "MEAS1", "pattern", "raw:gray:128"} + brief);
    QCOMPARE(run.code, 0);
    QTRY_COMPARE(lastFrameCrc(emu), Patterns::checksumText(Patterns::frameChecksum(field(128))));
    QCOMPARE(runCli(QStringList{"show", "--serial", "MEAS1", "white"} + brief).code, 0);
    QCOMPARE(runCli(QStringList{"show", "--serial", "MEAS1", "checker"} + brief).code, 0);
    QCOMPARE(emu.stop(), 0);
    const QList<QByteArray> packets = testsupport::recorded(record);
    QVERIFY(packets.contains(DevicePacket::allWhiteFrame()));
    QVERIFY(packets.contains(DevicePacket::checkerFrame()));
}

void TestCliMeasure::noisyMeter()
{
    testsupport::EmulatorProcess emu(QStringLiteral(VEXORA_EMULATOR_PATH));
    QVERIFY(
        emu.startBoard(QStringLiteral("MEAS2"), {"--panel-response", kPanel + QStringLiteral(",noise=0.5")}));
    const QString json = m_dir.filePath(QStringLiteral("noisy.json"));
    const CliRun run = runCli({"measure", "--serial", "MEAS2", "--meter", meterOf("MEAS2"), "response",
                               "--settle", "0", "--count", "4", "--json", json});
    QVERIFY2(run.code == 0, run.err.constData());
    QVERIFY2(std::abs(readJson(json).value("gamma").toDouble() - 2.4) < 0.05, run.out.constData());
    QCOMPARE(emu.stop(), 0);
}

void TestCliMeasure::badMeters_data()
{
    QTest::addColumn<QString>("meter");
    QTest::addColumn<QString>("says");
    QTest::newRow("exits 3") << R"(sh -c "echo no instrument; exit 3")"
                             << "exit status 3";
    QTest::newRow("hangs") << "sleep 30"
                           << "no reading within 0.5 s";
    QTest::newRow("garbage") << "echo hello"
                             << "printed no reading";
}

void TestCliMeasure::badMeters()
{
    QFETCH(QString, meter);
    QFETCH(QString, says);
    testsupport::EmulatorProcess emu(QStringLiteral(VEXORA_EMULATOR_PATH));
    QVERIFY(emu.startBoard(QStringLiteral("MEAS3"), {"--panel-response", kPanel}));
    const QString json = m_dir.filePath(QStringLiteral("bad.json"));
    const QString lutPath = m_dir.filePath(QStringLiteral("bad.lut"));
    QFile::remove(json);
    for (const QStringList &what : {QStringList{"response", "--json", json, "--csv", json + ".csv"},
                                    QStringList{"lut", "--target", "linear", "--out", lutPath}}) {
        const qsizetype before = emu.lines().size();
        const CliRun run = runCli(QStringList{"measure", "--serial", "MEAS3", "--meter", meter,
                                              "--meter-timeout", "0.5", "--settle", "0"} +
                                  what);
        QCOMPARE(run.code, 11);
        QVERIFY2(run.err.contains(meter.toUtf8()) && run.err.contains(says.toUtf8()), run.err.constData());
        // Nothing half-written, and the panel as it was: the board ends with output off.
        QVERIFY(!QFile::exists(json) && !QFile::exists(json + ".csv") && !QFile::exists(lutPath));
        QTRY_COMPARE(commandsSince(emu, before), (QStringList{"fe", "aa", "04", "fd", "fe"}));
    }
    QCOMPARE(emu.stop(), 0);
}

void TestCliMeasure::refusals_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says");
    const QString lut = m_dir.filePath(QStringLiteral("broken.lut"));
    QFile f(lut);
    if (f.open(QIODevice::WriteOnly))
        f.write("0\n1\nseven\n");
    f.close();
    QTest::newRow("no meter") << QStringList{"response"} << "--meter is missing";
    QTest::newRow("nothing to measure") << QStringList{"--meter", "true"} << "response or lut";
    QTest::newRow("bad levels") << QStringList{"--meter", "true", "response", "--levels", "0:300:5"}
                                << "bad --levels";
    QTest::newRow("bad count") << QStringList{"--meter", "true", "response", "--count", "0"} << "bad --count";
    QTest::newRow("plot type") << QStringList{"--meter", "true", "response", "--plot", "x.bmp"}
                               << ".png or .svg";
    QTest::newRow("no folder") << QStringList{"--meter", "true", "response", "--json", "/nonexistent/r.json"}
                               << "not there";
    QTest::newRow("lut needs target")
        << QStringList{"--meter", "true", "lut", "--out", "x.lut"} << "--target";
    QTest::newRow("lut past lut") << QStringList{"--meter", "true",  "lut",   "--target", "linear",
                                                 "--out",   "x.lut", "--lut", lut}
                                  << "--lut does not apply";
    QTest::newRow("broken lut") << QStringList{"--meter", "true", "response", "--lut", lut}
                                << "broken.lut line 3: \"seven\"";
    QTest::newRow("empty meter") << QStringList{"--meter", "", "response"} << "empty";
}

void TestCliMeasure::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    // Refused before any board is looked for: the serial names none.
    const CliRun run = runCli(QStringList{"measure", "--serial", "NOBOARD"} + args);
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains(says.toUtf8()), run.err.constData());
}

void TestCliMeasure::shellMeasures()
{
    testsupport::EmulatorProcess emu(QStringLiteral(VEXORA_EMULATOR_PATH));
    QVERIFY(emu.startBoard(QStringLiteral("MEAS4"), {"--panel-response", kPanel}));
    Media::GrayTable half{};
    for (int g = 0; g < 256; ++g)
        half[size_t(g)] = std::uint8_t(g / 2);
    const QString lutPath = m_dir.filePath(QStringLiteral("half.lut"));
    QString error;
    QVERIFY(Measure::saveWhole(lutPath, Measure::lutText(half, std::nullopt), &error));
    const QByteArray input = "measure --settle 0\n"
                             "show pattern gray:200\n"
                             "measure --settle 0 --count 3\n"
                             "lut " +
                             lutPath.toUtf8() +
                             "\n"
                             "show pattern gray:200\n"
                             "measure --settle 0\n"
                             "lut off\n"
                             "lut /nonexistent.lut\n"
                             "measure --count 0\n";
    const CliRun run = runCli({"shell", "--serial", "MEAS4", "--meter", meterOf("MEAS4")}, input);
    QCOMPARE(run.code, 0);
    const QList<QJsonObject> a = answers(run.out);
    QCOMPARE(a.size(), 9);
    auto model = [](int g) { return 0.2 + 199.8 * std::pow(g / 255.0, 2.4); };
    QCOMPARE(a[0].value("Y").toDouble(), 0.0); // output off
    QCOMPARE(a[0].value("count").toInt(), 1);
    QVERIFY(std::abs(a[2].value("Y").toDouble() - model(200)) < 1e-4);
    QCOMPARE(a[2].value("count").toInt(), 3);
    QCOMPARE(a[2].value("x").toDouble(), 0.3127);
    QCOMPARE(a[3].value("lut").toString(), QStringLiteral("half.lut"));
    QCOMPARE(a[3].value("crc32").toString(), Patterns::checksumText(Measure::lutChecksum(half)));
    QVERIFY(std::abs(a[5].value("Y").toDouble() - model(100)) < 1e-4);
    QVERIFY(a[6].value("ok").toBool() && a[6].value("lut").isNull());
    QVERIFY(!a[7].value("ok").toBool());
    QVERIFY(!a[8].value("ok").toBool());
    QCOMPARE(a[8].value("status").toInt(), 2);

    // Without a meter, measure is refused and the shell goes on.
    const CliRun none = runCli({"shell", "--serial", "MEAS4"}, "measure\nstatus\n");
    const QList<QJsonObject> b = answers(none.out);
    QCOMPARE(b.size(), 2);
    QVERIFY(b[0].value("error").toString().contains(QLatin1String("--meter")));
    QVERIFY(b[1].value("ok").toBool());
    QCOMPARE(emu.stop(), 0);
}

void TestCliMeasure::sequenceSteps()
{
    testsupport::EmulatorProcess emu(QStringLiteral(VEXORA_EMULATOR_PATH));
    QVERIFY(emu.startBoard(QStringLiteral("MEAS5"), {"--panel-response", kPanel}));
    // `top`: more fields of the file after its steps.
    auto sequence = [&](const QByteArray &steps, const QStringList &more = {}, const QByteArray &top = {}) {
        const QString path = m_dir.filePath(QStringLiteral("seq.json"));
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write("{\"steps\": [" + steps + "]" + top + "}");
        f.close();
        return runCli(QStringList{"run", "--serial", "MEAS5", "--meter", meterOf("MEAS5"), path} + more);
    };
    CliRun run = sequence(R"({"pattern": "gray:255"},
                             {"measure": "spot", "settle": 0, "count": 2, "expect": {"Y": [190, 210]}},
                             {"measure": "response", "levels": "0:255:51", "settle": 0,
                              "expect": {"gamma": [2.35, 2.45], "contrast": [500, 2000]}})");
    QVERIFY2(run.code == 0, run.err.constData());
    // A value outside its limits fails the step; the run goes on to its end unless stop_on_fail, and
    // the report holds the values.
    const QString report = m_dir.filePath(QStringLiteral("run.json"));
    const QByteArray outside =
        R"({"pattern": "gray:255"}, {"measure": "spot", "settle": 0, "expect": {"Y": [0, 10]}},
                                  {"measure": "response", "levels": "0:255:85", "settle": 0,
                                   "expect": {"gamma": [null, 2.0], "white": [100, null]}},
                                  {"pattern": "gray:0"})";
    for (const bool stopOnFail : {false, true}) {
        QFile::remove(report);
        run = sequence(outside, {"--report", report},
                       stopOnFail ? R"(, "stop_on_fail": true)" : R"(, "stop_on_fail": false)");
        QCOMPARE(run.code, 10);
        QVERIFY2(run.err.contains("step 2 (measure) failed: Y 200.") &&
                     run.err.contains("is outside [0, 10]"),
                 run.err.constData());
        const QJsonArray steps = readJson(report).value(QStringLiteral("steps")).toArray();
        QCOMPARE(steps.size(), stopOnFail ? 2 : 4);
        const QJsonObject spot = steps.at(1).toObject();
        QCOMPARE(spot.value(QStringLiteral("outcome")).toString(), QStringLiteral("fail"));
        QVERIFY(spot.value(QStringLiteral("message")).toString().contains(QStringLiteral("Y 200.")));
        QVERIFY(
            qAbs(spot.value(QStringLiteral("measurements")).toObject().value(QStringLiteral("Y")).toDouble() -
                 200.0) < 1.0);
        if (stopOnFail)
            continue;
        QVERIFY2(run.err.contains("step 3 (measure) failed: gamma 2.4") && !run.err.contains("white"),
                 run.err.constData());
        const QJsonObject response = steps.at(2).toObject().value(QStringLiteral("measurements")).toObject();
        QCOMPARE(response.value(QStringLiteral("levels")).toArray().size(), 4);
        QVERIFY(qAbs(response.value(QStringLiteral("gamma")).toDouble() - 2.4) < 0.03);
        QCOMPARE(steps.at(3).toObject().value(QStringLiteral("outcome")).toString(), QStringLiteral("pass"));
    }
    // A meter that fails is an error of the step, not a failed value.
    run = sequence(R"({"measure": "spot", "settle": 0, "meter": "sh -c \"exit 4\""}, {"pattern": "gray:9"})");
    QCOMPARE(run.code, 11);
    QVERIFY2(run.err.contains("step 1 (measure)") && run.err.contains("exit status 4"), run.err.constData());
    // Checked whole before the board is opened.
    run = sequence(R"({"measure": "spot", "expect": {"gamma": [1, 2]}})");
    QCOMPARE(run.code, 8);
    QVERIFY2(run.err.contains("gamma"), run.err.constData());
    run = sequence(R"({"measure": "response", "levels": "0:255"})");
    QCOMPARE(run.code, 8);
    QCOMPARE(emu.stop(), 0);
}

QTEST_GUILESS_MAIN(TestCliMeasure)
#include "tst_cli_measure.moc"
