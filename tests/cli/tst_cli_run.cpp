// vexora-cli run as a test station runs it: reports (JSON and JUnit) against real emulator processes,
// the operator's judgement, and a board that goes away and comes back.
#include "emulator_process.h"
#include "folders.h"
#include "log_file.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <chrono>
#include <csignal>

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds kTimeout = 60s;

using testsupport::Emulator;

const QStringList kTopKeys{"schema",   "tool",  "board", "dut",   "station", "operator", "started",
                           "ended",    "settings", "lut", "steps", "gaps",    "verdict",  "status"};

// The CRC-32s of the still frames the board printed, in order (what it printed so far).
QStringList boardCrcs(Emulator &emu)
{
    while (emu.process().waitForReadyRead(200)) {
    }
    QStringList crcs;
    const QRegularExpression crc(QStringLiteral(" 04 259204 ok crc32=([0-9a-f]{8})"));
    for (const QByteArray &line : emu.lines()) {
        const QRegularExpressionMatch m = crc.match(QString::fromLatin1(line));
        if (m.hasMatch())
            crcs << m.captured(1);
    }
    return crcs;
}

QStringList reportCrcs(const QJsonObject &report)
{
    QStringList crcs;
    for (const QJsonValue &step : report.value(QStringLiteral("steps")).toArray())
        for (const QJsonValue &crc : step[QStringLiteral("crc32")].toArray())
            crcs << crc.toString();
    return crcs;
}

// The JUnit file's shape as CI viewers read it: one testsuite, one testcase per step, failure and
// error elements with a message; the counts agree.
bool junitShape(const QString &path, int steps, int failures, int errors)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QXmlStreamReader xml(&file);
    int suites = 0, cases = 0, failed = 0, errored = 0;
    bool countsAgree = true;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml.name().toString();
        if (name == QLatin1String("testsuite")) {
            ++suites;
            countsAgree = xml.attributes().value(QStringLiteral("tests")).toInt() == steps &&
                          xml.attributes().value(QStringLiteral("failures")).toInt() == failures &&
                          xml.attributes().value(QStringLiteral("errors")).toInt() == errors &&
                          !xml.attributes().value(QStringLiteral("name")).isEmpty() &&
                          !xml.attributes().value(QStringLiteral("time")).isEmpty();
        } else if (name == QLatin1String("testcase")) {
            ++cases;
            countsAgree = countsAgree && !xml.attributes().value(QStringLiteral("name")).isEmpty() &&
                          !xml.attributes().value(QStringLiteral("classname")).isEmpty();
        } else if (name == QLatin1String("failure") || name == QLatin1String("error")) {
            (name == QLatin1String("failure") ? failed : errored) += 1;
            countsAgree = countsAgree && !xml.attributes().value(QStringLiteral("message")).isEmpty();
        }
    }
    if (xml.hasError() || suites != 1 || cases != steps || failed != failures || errored != errors || !countsAgree) {
        qWarning("junit: %d suites, %d cases, %d failures, %d errors, counts %d, %s", suites, cases, failed,
                 errored, countsAgree, qPrintable(xml.errorString()));
        return false;
    }
    return true;
}

} // namespace

class TestCliRun : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase() { QVERIFY(m_runtime.install()); }

    void reports_data();
    void reports();
    void resumesAfterAGap_data();
    void resumesAfterAGap();

  private:
    QString writeSequence(const QString &name, const QByteArray &json)
    {
        const QString path = m_work.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(json);
        return path;
    }
    testsupport::RuntimeFolder m_runtime;
    QTemporaryDir m_work;
};

const QByteArray kStation = R"({"steps": [
    {"settings": {"vdd": 2, "vss": -2, "von": 12, "voff": -12, "vh": 5, "vl": 0, "fps": 60}},
    {"pattern": "gray:100", "seconds": 0.2},
    {"repeat": 2, "steps": [{"pattern": "gray:20"}, {"pattern": "white", "seconds": 0.1}]},
    {"prompt": "Any line defect?", "keys": "pf"},
    {"pattern": "gray:200", "seconds": 0.2}
]})";

void TestCliRun::reports_data()
{
    QTest::addColumn<QByteArray>("sequence");
    QTest::addColumn<QStringList>("extra");  // more arguments, or "SIGINT" to interrupt the run
    QTest::addColumn<QStringList>("fault");  // the emulator's
    QTest::addColumn<QByteArray>("input");   // the operator's answers
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("badStep");    // the step whose outcome is not pass
    QTest::addColumn<int>("steps");

    QTest::newRow("pass") << kStation << QStringList() << QStringList() << QByteArray("p\n") << 0 << "pass"
                          << "" << 8;
    QTest::newRow("the operator fails it") << kStation << QStringList() << QStringList() << QByteArray("x\nf\n")
                                           << 10 << "fail" << "4" << 8;
    QTest::newRow("unattended prompt") << kStation << QStringList{"--no-prompt"} << QStringList() << QByteArray()
                                       << 2 << "error" << "4" << 7;
    // Mark, the settings' two packets, output start, gray:100, gray:20: the third frame is refused.
    QTest::newRow("board lost") << kStation << QStringList() << QStringList{"--fault", "disconnect-after:6"}
                                << QByteArray("p\n") << 6 << "error" << "3.2" << 4;
    QTest::newRow("refused file") << QByteArray(R"({"steps": [{"pattern": "gray:999"}]})") << QStringList()
                                  << QStringList() << QByteArray() << 8 << "error" << "check" << 1;
    QTest::newRow("interrupted") << QByteArray(R"({"steps": [{"pattern": "gray:7"}, {"wait": 30}]})")
                                 << QStringList{"SIGINT"} << QStringList() << QByteArray() << 0 << "error" << "2"
                                 << 2;
}

// Every run writes both files, whole, whatever ends it; the report's frames are the board's.
void TestCliRun::reports()
{
    QFETCH(QByteArray, sequence);
    QFETCH(QStringList, extra);
    QFETCH(QStringList, fault);
    QFETCH(QByteArray, input);
    QFETCH(int, status);
    QFETCH(QString, verdict);
    QFETCH(QString, badStep);
    QFETCH(int, steps);

    const QString serial = QStringLiteral("RUN-REP");
    Emulator emu;
    QVERIFY(emu.startBoard(serial, fault));
    const QString folder = m_work.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
    QVERIFY(QDir().mkpath(folder));
    const QString seq = writeSequence(QStringLiteral("seq.json"), sequence);
    const bool interrupt = extra.removeAll(QStringLiteral("SIGINT")) > 0;
    QProcess cli;
    cli.setWorkingDirectory(folder);
    cli.start(QStringLiteral(VEXORA_CLI_PATH),
              QStringList{"run", "--serial", serial, seq, "--report", folder + "/r.json", "--junit",
                          folder + "/r.xml", "--dut", "PANEL-0042", "--station", "ST-3", "--operator", "op7"} +
                  extra);
    QVERIFY(cli.waitForStarted());
    cli.write(input);
    if (interrupt) {
        QTRY_VERIFY_WITH_TIMEOUT(boardCrcs(emu).size() == 1, int(kTimeout.count()));
        ::kill(pid_t(cli.processId()), SIGINT);
    }
    QVERIFY(cli.waitForFinished(int(kTimeout.count())));
    QCOMPARE(cli.exitCode(), status);

    QFile file(folder + "/r.json");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
    QStringList keys = report.keys();
    QStringList expectedKeys = kTopKeys;
    keys.sort();
    expectedKeys.sort();
    QCOMPARE(keys, expectedKeys);
    QCOMPARE(report.value(QStringLiteral("schema")).toInt(), 1);
    QCOMPARE(report.value(QStringLiteral("verdict")).toString(), verdict);
    QCOMPARE(report.value(QStringLiteral("status")).toInt(), status);
    QCOMPARE(report.value(QStringLiteral("dut")).toString(), QStringLiteral("PANEL-0042"));
    const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d)$"));
    QVERIFY(iso.match(report.value(QStringLiteral("started")).toString()).hasMatch());
    QVERIFY(iso.match(report.value(QStringLiteral("ended")).toString()).hasMatch());
    const QJsonArray entries = report.value(QStringLiteral("steps")).toArray();
    QCOMPARE(entries.size(), steps);
    int failures = 0, errors = 0;
    for (const QJsonValue &entry : entries) {
        const QString outcome = entry[QStringLiteral("outcome")].toString();
        failures += outcome == QLatin1String("fail");
        errors += outcome == QLatin1String("error");
        const bool bad = entry[QStringLiteral("label")].toString() == badStep;
        QCOMPARE(outcome == QLatin1String("pass"), !bad);
        QVERIFY(entry[QStringLiteral("end_us")].toInteger() >= entry[QStringLiteral("start_us")].toInteger());
    }
    // Each frame the board took, in order, with the board's own checksum.
    QCOMPARE(reportCrcs(report), boardCrcs(emu));
    if (status == 0 && verdict == QLatin1String("pass")) {
        QCOMPARE(report[QStringLiteral("settings")][0][QStringLiteral("values")][QStringLiteral("vdd")].toInt(), 2);
        QCOMPARE(report[QStringLiteral("settings")][0][QStringLiteral("packets")].toArray().size(), 2);
        QCOMPARE(report[QStringLiteral("board")][QStringLiteral("kind")].toString(), QStringLiteral("emulated"));
    }
    QVERIFY(junitShape(folder + "/r.xml", steps, failures, errors));
    const QString log = testsupport::logMessages(folder + QStringLiteral("/Logs")).join('\n');
    QVERIFY2(log.contains(QStringLiteral("dut \"PANEL-0042\", station \"ST-3\", operator \"op7\") ended: ") + verdict),
             qPrintable(log));
}

void TestCliRun::resumesAfterAGap_data()
{
    QTest::addColumn<int>("awayMs");
    QTest::addColumn<QString>("limit"); // --resume: generous where the board comes back, as a slow start is no fault
    QTest::addColumn<int>("status");
    QTest::newRow("back in time") << 300 << "20" << 0;
    QTest::newRow("away too long") << 3000 << "1" << 6;
}

// The board killed mid-run and started again: within the limit the run goes on, with the gap in
// the report and the right frame on the new board; past it the run ends as a lost board does.
void TestCliRun::resumesAfterAGap()
{
    QFETCH(int, awayMs);
    QFETCH(QString, limit);
    QFETCH(int, status);
    const QString serial = QStringLiteral("RUN-RES");
    auto first = std::make_unique<Emulator>();
    QVERIFY(first->startBoard(serial));
    const QString folder = m_work.filePath(QStringLiteral("res-%1").arg(awayMs));
    QVERIFY(QDir().mkpath(folder));
    const QString seq = writeSequence(QStringLiteral("res.json"), R"({"steps": [
        {"settings": {"vdd": 2, "vss": -2, "von": 12, "voff": -12, "vh": 5, "vl": 0, "fps": 60}},
        {"pattern": "gray:11", "seconds": 1},
        {"pattern": "gray:22", "seconds": 1.5},
        {"pattern": "gray:33", "seconds": 0.2}]})");
    QProcess cli;
    cli.setWorkingDirectory(folder);
    cli.start(QStringLiteral(VEXORA_CLI_PATH), {"run", "--serial", serial, seq, "--report", folder + "/r.json",
                                                "--resume", limit, "--no-prompt"});
    QVERIFY(cli.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(boardCrcs(*first).size() == 1, int(kTimeout.count()));
    first->kill();
    first.reset();
    QTest::qWait(awayMs);
    Emulator second;
    QVERIFY(second.startBoard(serial));
    // It may have ended while the test waited.
    QVERIFY(cli.state() == QProcess::NotRunning || cli.waitForFinished(int(kTimeout.count())));
    QCOMPARE(cli.exitCode(), status);
    QFile file(folder + "/r.json");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonArray gaps = report.value(QStringLiteral("gaps")).toArray();
    if (status != 0) {
        QVERIFY(gaps.isEmpty());
        QCOMPARE(report.value(QStringLiteral("verdict")).toString(), QStringLiteral("error"));
        return;
    }
    QCOMPARE(report.value(QStringLiteral("verdict")).toString(), QStringLiteral("pass"));
    QCOMPARE(gaps.size(), 1);
    QCOMPARE(gaps[0][QStringLiteral("step")].toString(), QStringLiteral("3"));
    QVERIFY(gaps[0][QStringLiteral("back_at_us")].toInteger() > gaps[0][QStringLiteral("lost_at_us")].toInteger());
    // The new board got the settings again, then gray:22 and gray:33, then output stop.
    const QStringList crcs = boardCrcs(second);
    QCOMPARE(crcs.size(), 2);
    QCOMPARE(reportCrcs(report).mid(1), crcs);
    QVERIFY(second.lines().size() >= 7);
}

QTEST_GUILESS_MAIN(TestCliRun)
#include "tst_cli_run.moc"
