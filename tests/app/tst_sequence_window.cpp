// Sequence files from the window, through the real window on a scripted board: the checker's
// refusals word for word, the run's bytes, the step in progress, Stop and Skip, prompts in a box,
// the window's controls held during a run; and where the tool's windows open.

#include "kelvane.h"

#include "board_window.h"
#include "device_packet.h"
#include "file_chooser.h"
#include "folders.h"
#include "log_file.h"
#include "panel_preview.h"
#include "pattern_panel.h"
#include "scripted_board.h"
#include "sequence_panel.h"
#include "widgets.h"
#include "window_placement.h"

#include <render.h>
#include <sequence.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <functional>

using testsupport::button;
using testsupport::child;

namespace {

constexpr int kWaitMs = 10000;
// A run that a test's script did not end by then is stopped, so that a fault fails the test
// instead of holding it for the step's hour.
constexpr int kRunLimitMs = 20000;

QByteArray stillFrame(const char *text)
{
    return DevicePacket::grayFrame(Patterns::render(*Patterns::parse(QLatin1String(text)).pattern), false);
}

void writeFile(const QString &name, const QByteArray &body)
{
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(body);
}

// Steps of a test that run while the window's run holds the event loop: each waits for its
// condition, then acts; the next one starts after it.
class Script : public QObject
{
  public:
    struct Cue
    {
        std::function<bool()> ready;
        std::function<void()> act;
    };
    explicit Script(QList<Cue> cues) : m_cues(std::move(cues))
    {
        connect(&m_poll, &QTimer::timeout, this, [this] {
            if (m_cues.isEmpty() || !m_cues.first().ready())
                return;
            const Cue cue = m_cues.takeFirst();
            cue.act();
        });
        m_poll.start(5);
    }
    bool done() const { return m_cues.isEmpty(); }

  private:
    QList<Cue> m_cues;
    QTimer m_poll;
};

// The message box on top, if any.
QMessageBox *openBox()
{
    return qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
}

QString checksum(const char *pattern)
{
    return Patterns::checksumText(
        Patterns::frameChecksum(Patterns::render(*Patterns::parse(QLatin1String(pattern)).pattern)));
}

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The report's steps as "LABEL KIND OUTCOME MESSAGE CRC32,..." lines.
QStringList stepLines(const QJsonObject &report)
{
    QStringList lines;
    for (const QJsonValue &step : report[QLatin1String("steps")].toArray()) {
        QStringList crcs;
        for (const QJsonValue &crc : step[QLatin1String("crc32")].toArray())
            crcs << crc.toString();
        lines << QStringLiteral("%1 %2 %3 %4 %5")
                     .arg(step[QLatin1String("label")].toString(), step[QLatin1String("kind")].toString(),
                          step[QLatin1String("outcome")].toString(),
                          step[QLatin1String("message")].toString(), crcs.join(QLatin1Char(',')))
                     .trimmed();
    }
    return lines;
}

QAbstractButton *boxButton(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *b : box->buttons())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

class TestSequenceWindow : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void refusedFile_data();
    void refusedFile();
    void runSendsTheSteps();
    void stepShownSkipAndStop();
    void prompt_data();
    void prompt();
    void runNeedsABoard();
    void appliedMarkAfterARun_data();
    void appliedMarkAfterARun();
    void closeDuringARun();
    void runWritesItsReport_data();
    void runWritesItsReport();
    void reportWithNowhereToGo();
    void placement_data();
    void placement();
    void windowsOpenApart();

  private:
    bool openBoard(Kelvane &w)
    {
        return testsupport::openListedBoard(w, *m_backend, std::chrono::milliseconds(kWaitMs));
    }
    QList<QByteArray> writes() const { return testsupport::writtenPackets(*m_backend); }
    static SequencePanel *panel(Kelvane &w)
    {
        button(w, "pushButton_sequence")->click();
        return w.findChild<SequencePanel *>();
    }
    // The next box that opens, kept in `boxes` as "title: text" and answered Ok.
    static Script::Cue answerBox(QStringList &boxes)
    {
        return {[] { return openBox() != nullptr; },
                [&boxes] {
                    boxes << openBox()->windowTitle() + QStringLiteral(": ") + openBox()->text();
                    openBox()->button(QMessageBox::Ok)->click();
                }};
    }
    // Loads `name` through "Load..."; the boxes it brings up are answered Ok and returned.
    static QStringList load(Kelvane &w, const QString &name)
    {
        const QString path = QDir::current().absoluteFilePath(name);
        FileChooser::setChooser(
            [&](QWidget *, const QString &, const QString &, const QString &) { return path; });
        QStringList boxes;
        Script answer({answerBox(boxes)});
        button(*panel(w), "pushButton_sequenceLoad")->click();
        FileChooser::setChooser({});
        return boxes;
    }
    // Presses "Run" and runs `cues` while the run goes; returns once the run has ended.
    static void run(Kelvane &w, QList<Script::Cue> cues = {})
    {
        SequencePanel *p = panel(w);
        Script script(std::move(cues));
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [p] {
            if (button(*p, "pushButton_sequenceStop")->isEnabled())
                button(*p, "pushButton_sequenceStop")->click();
        });
        limit.start(kRunLimitMs);
        button(*p, "pushButton_sequenceRun")->click();
        QVERIFY2(limit.isActive(), "the run had to be stopped by the test's limit");
        QVERIFY2(script.done(), "the run ended before the test's script did");
    }
    static QString result(Kelvane &w) { return child<QLabel>(w, "label_sequenceResult")->text(); }

    testsupport::RuntimeFolder m_runtime;
    testsupport::WorkFolder m_work;
    std::shared_ptr<d2xx::ScriptedBackend> m_backend;
};

void TestSequenceWindow::initTestCase()
{
    QVERIFY(m_runtime.install());
}

void TestSequenceWindow::init()
{
    QVERIFY(m_work.enter());
    m_backend = testsupport::installScriptedBackend({"A1"});
}

void TestSequenceWindow::cleanup()
{
    m_work.leave();
}

// A refused file is refused with the words of vexora-cli run's checker, sends nothing, and keeps
// the sequence loaded before it.
void TestSequenceWindow::refusedFile_data()
{
    QTest::addColumn<QByteArray>("body"); // empty: a folder of that name
    QTest::addColumn<QString>("words");   // a part of the checker's text

    QTest::newRow("unknown kind") << QByteArray(R"({"steps": [{"pattern": "white"}, {"flash": 1}]})")
                                  << "step 2: names no step kind";
    QTest::newRow("bad pattern") << QByteArray(R"({"steps": [{"pattern": "gray:300"}]})")
                                 << "step 1 (pattern)";
    QTest::newRow("after forever")
        << QByteArray(
               R"({"steps": [{"repeat": "forever", "steps": [{"pattern": "white"}]}, {"stop": true}]})")
        << "step 2 (stop): never runs: step 1 (repeat) repeats forever";
    QTest::newRow("missing picture") << QByteArray(R"({"steps": [{"picture": "gone.png"}]})")
                                     << "step 1 (picture)";
    QTest::newRow("not JSON") << QByteArray("{\"steps\": [\n  {\"pattern\": \"white\"},\n]}")
                              << "line 3, column";
    QTest::newRow("a folder") << QByteArray() << "a folder, not a sequence file";
}

void TestSequenceWindow::refusedFile()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, words);
    writeFile(QStringLiteral("good.json"), R"({"steps": [{"pattern": "gray:64"}]})");
    if (body.isEmpty())
        QVERIFY(QDir::current().mkdir(QStringLiteral("bad.json")));
    else
        writeFile(QStringLiteral("bad.json"), body);
    Cli::Sequence unused;
    const Cli::Outcome expected =
        Cli::loadSequence(QDir::current().absoluteFilePath(QStringLiteral("bad.json")), unused);
    QVERIFY(expected);
    QVERIFY2(expected->message.contains(words), qPrintable(expected->message));

    Kelvane w;
    QVERIFY(openBoard(w));
    QVERIFY(load(w, QStringLiteral("good.json")).isEmpty());
    QCOMPARE(load(w, QStringLiteral("bad.json")), QStringList{QStringLiteral("error: ") + expected->message});
    QVERIFY(result(w).contains(expected->message));
    QVERIFY(writes().isEmpty());
    // The good one is still the one that runs.
    QVERIFY(child<QLabel>(w, "label_sequenceFile")->text().endsWith(QStringLiteral("good.json")));
    run(w);
    QVERIFY(writes().contains(stillFrame("gray:64")));
}

// The window's run sends what vexora-cli run sends: output start, the pause, still after still
// (the frame only), a repeat's passes, and output stop at the end; the controls wait meanwhile.
void TestSequenceWindow::runSendsTheSteps()
{
    writeFile(QStringLiteral("run.json"), R"({"steps": [
        {"pattern": "gray:64"},
        {"repeat": 2, "steps": [{"pattern": "gray:10"}, {"pattern": "gray:20", "seconds": 0.01}]},
        {"stop": true}, {"pattern": "gray:200"}, {"prompt": "Seen?"}]})");
    Kelvane w;
    QVERIFY(openBoard(w));
    QVERIFY(load(w, QStringLiteral("run.json")).isEmpty());
    bool held = false;
    run(w, {{[] { return openBox() != nullptr; },
             [&] {
                 held = !button(w, "openButton")->isEnabled() && !button(w, "startButton")->isEnabled() &&
                        !button(w, "pushButton_brightness")->isEnabled() &&
                        !w.findChild<PatternPanel *>()->isEnabled() &&
                        !button(w, "pushButton_sequenceLoad")->isEnabled();
                 boxButton(openBox(), QStringLiteral("Pass (p)"))->click();
             }}});
    QVERIFY(held);
    const QList<QByteArray> expected{
        DevicePacket::outputStart(), stillFrame("gray:64"),       stillFrame("gray:10"),
        stillFrame("gray:20"),       stillFrame("gray:10"),       stillFrame("gray:20"),
        DevicePacket::outputStop(),  DevicePacket::outputStart(), stillFrame("gray:200"),
        DevicePacket::outputStop(),
    };
    QCOMPARE(writes(), expected);
    QCOMPARE(result(w), QStringLiteral("Done: every step passed (8 steps run)."));
    QVERIFY(button(w, "openButton")->isEnabled());
    QVERIFY(w.findChild<PatternPanel *>()->isEnabled());
    QCOMPARE(button(w, "openButton")->text(), QStringLiteral("CLOSE"));
}

// The step in progress is named and selected; Skip ends its hold and the run goes on; Stop ends
// the run with output stop. Neither waits for the step's hour.
void TestSequenceWindow::stepShownSkipAndStop()
{
    writeFile(QStringLiteral("long.json"), R"({"steps": [
        {"pattern": "gray:10", "seconds": 3600},
        {"pattern": "gray:20", "seconds": 3600},
        {"pattern": "gray:30"}]})");
    Kelvane w;
    QVERIFY(openBoard(w));
    QVERIFY(load(w, QStringLiteral("long.json")).isEmpty());
    auto *step = child<QLabel>(w, "label_sequenceStep");
    auto *list = child<QListWidget>(w, "listWidget_sequence");
    QString firstShown;
    int firstRow = -1;
    QString secondShown;
    run(w, {{[&] { return writes().contains(stillFrame("gray:10")); },
             [&] {
                 firstShown = step->text();
                 firstRow = list->currentRow();
                 button(w, "pushButton_sequenceSkip")->click();
             }},
            {[&] { return writes().contains(stillFrame("gray:20")); },
             [&] {
                 secondShown = step->text();
                 button(w, "pushButton_sequenceStop")->click();
             }}});
    QCOMPARE(firstShown, QStringLiteral("Running step 1 (pattern) (steps run: 1)"));
    QCOMPARE(firstRow, 0);
    QCOMPARE(secondShown, QStringLiteral("Running step 2 (pattern) (steps run: 2)"));
    QCOMPARE(writes().last(), DevicePacket::outputStop());
    QVERIFY(!writes().contains(stillFrame("gray:30")));
    QCOMPARE(result(w), QStringLiteral("Stopped at step 2 (pattern) (2 steps run); output stop sent."));
    QVERIFY(button(w, "pushButton_sequenceRun")->isEnabled());
    QVERIFY(!button(w, "pushButton_sequenceSkip")->isEnabled());
}

// A prompt asks in a box with its keys; p passes, f fails the run (which goes on to its end),
// "Stop the run" ends it.
void TestSequenceWindow::prompt_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("lastShown");

    QTest::newRow("pass") << "Pass (p)"
                          << "Done: every step passed (3 steps run)." << true;
    QTest::newRow("fail")
        << "Fail (f)"
        << "Failed: step 2 (prompt) failed: the operator answered f to \"Any line defect?\" (3 steps run)."
        << true;
    QTest::newRow("other key") << "x"
                               << "Done: every step passed (3 steps run)." << true;
    QTest::newRow("stop") << "Stop the run"
                          << "Stopped at step 2 (prompt) (2 steps run); output stop sent." << false;
}

void TestSequenceWindow::prompt()
{
    QFETCH(QString, answer);
    QFETCH(QString, result);
    QFETCH(bool, lastShown);
    writeFile(QStringLiteral("prompt.json"), R"({"steps": [{"pattern": "gray:64"},
        {"prompt": "Any line defect?", "keys": "pfx"}, {"pattern": "gray:99"}]})");
    Kelvane w;
    QVERIFY(openBoard(w));
    QVERIFY(load(w, QStringLiteral("prompt.json")).isEmpty());
    QString asked;
    QStringList buttons;
    QString previewState;
    QImage preview;
    run(w, {{[] { return openBox() != nullptr; },
             [&] {
                 previewState = child<QLabel>(w, PanelPreview::kStateName)->text();
                 preview = testsupport::previewImage(w);
                 QMessageBox *box = openBox();
                 asked = box->windowTitle() + QStringLiteral(": ") + box->text();
                 for (QAbstractButton *b : box->buttons())
                     buttons << b->text();
                 QAbstractButton *chosen = boxButton(box, answer);
                 QVERIFY(chosen);
                 chosen->click();
             }}});
    QCOMPARE(asked, QStringLiteral("Sequence: step 2 (prompt)\n\nAny line defect?"));
    buttons.sort();
    QCOMPARE(buttons, (QStringList{"Fail (f)", "Pass (p)", "Stop the run", "x"}));
    // While the operator is asked, the preview is the still the board took.
    QCOMPARE(previewState, QString::fromLatin1(PanelPreview::kOnPanelText));
    QCOMPARE(preview.convertToFormat(QImage::Format_Grayscale8).pixelColor(180, 180).red(), 64);
    QCOMPARE(this->result(w), result);
    QCOMPARE(writes().contains(stillFrame("gray:99")), lastShown);
    QCOMPARE(writes().last(), DevicePacket::outputStop());
}

void TestSequenceWindow::runNeedsABoard()
{
    writeFile(QStringLiteral("one.json"), R"({"steps": [{"pattern": "gray:64"}]})");
    Kelvane w;
    QVERIFY(load(w, QStringLiteral("one.json")).isEmpty());
    QStringList boxes;
    Script answer({answerBox(boxes)});
    button(*panel(w), "pushButton_sequenceRun")->click();
    QCOMPARE(boxes, QStringList{QStringLiteral("error: device not connected")});
    QVERIFY(writes().isEmpty());
}

// A run's settings step changes what the board has: the "applied" mark compares the fields with
// it, by number.
void TestSequenceWindow::appliedMarkAfterARun_data()
{
    QTest::addColumn<QString>("vdd");
    QTest::addColumn<QString>("mark");

    QTest::newRow("fields as the run set them") << "2.0"
                                                << "applied";
    QTest::newRow("Vdd differs") << "3"
                                 << "unsent: Vdd";
}

void TestSequenceWindow::appliedMarkAfterARun()
{
    QFETCH(QString, vdd);
    QFETCH(QString, mark);
    writeFile(QStringLiteral("settings.json"), R"({"steps": [
        {"settings": {"vdd": 2, "vss": -2, "von": 12, "voff": -12, "vh": 5, "vl": 0, "fps": 60}},
        {"pattern": "gray:64"}]})");
    Kelvane w;
    QVERIFY(openBoard(w));
    const QList<std::pair<const char *, QString>> fields{
        {"lineEdit_vdd", vdd},  {"lineEdit_vss", "-2"}, {"lineEdit_von", "12"}, {"lineEdit_voff", "-12"},
        {"lineEdit_grvh", "5"}, {"lineEdit_grvl", "0"}, {"lineEdit_fps", "60"}};
    for (const auto &[name, text] : fields)
        testsupport::edit(w, name)->setText(text);
    QVERIFY(load(w, QStringLiteral("settings.json")).isEmpty());
    run(w);
    QCOMPARE(result(w), QStringLiteral("Done: every step passed (2 steps run)."));
    const QString shown = child<QLabel>(w, "label_applied")->text();
    QVERIFY2(shown.startsWith(mark), qPrintable(shown));
}

// Closing the window (or a TERM, which closes it) during a run ends the run as Stop does, and
// the window closes then.
void TestSequenceWindow::closeDuringARun()
{
    writeFile(QStringLiteral("long.json"), R"({"steps": [{"pattern": "gray:10", "seconds": 3600}]})");
    Kelvane w;
    w.show();
    QVERIFY(openBoard(w));
    QVERIFY(load(w, QStringLiteral("long.json")).isEmpty());
    bool stillShown = false;
    run(w, {{[&] { return writes().contains(stillFrame("gray:10")); },
             [&] {
                 w.close();
                 stillShown = w.isVisible();
             }}});
    QVERIFY(stillShown); // the close waited for the run
    QCOMPARE(writes().last(), DevicePacket::outputStop());
    QTRY_VERIFY(!w.isVisible());
}

// A run from the window leaves the record vexora-cli run --report and --junit leave: the same
// report beside the sequence file (its name with the time), said in the window and the log,
// however the run ended.
void TestSequenceWindow::runWritesItsReport_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("answer"); // the prompt's, or "Stop" for the run's Stop button
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("steps");

    const QByteArray prompted =
        R"({"steps": [{"pattern": "gray:64"}, {"prompt": "Even?"}, {"pattern": "gray:200"}]})";
    QTest::newRow("every step passed")
        << prompted << "Pass (p)"
        << "pass" << 0
        << QStringList{"1 pattern pass  " + checksum("gray:64"), "2 prompt pass",
                       "3 pattern pass  " + checksum("gray:200")};
    QTest::newRow("the operator failed a step")
        << prompted << "Fail (f)"
        << "fail" << 10
        << QStringList{"1 pattern pass  " + checksum("gray:64"),
                       "2 prompt fail the operator answered f to \"Even?\"",
                       "3 pattern pass  " + checksum("gray:200")};
    QTest::newRow("stopped")
        << QByteArray(R"({"steps": [{"pattern": "gray:10", "seconds": 3600}, {"pattern": "gray:30"}]})")
        << "Stop"
        << "error" << -1 << QStringList{"1 pattern error interrupted " + checksum("gray:10")};
}

void TestSequenceWindow::runWritesItsReport()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, answer);
    QFETCH(QString, verdict);
    QFETCH(int, status);
    QFETCH(QStringList, steps);
    QVERIFY(QDir::current().mkdir(QStringLiteral("station")));
    writeFile(QStringLiteral("station/panel check.json"), body);
    const QDir station(QDir::current().absoluteFilePath(QStringLiteral("station")));
    QString shown;
    {
        Kelvane w;
        QVERIFY(openBoard(w));
        QVERIFY(load(w, QStringLiteral("station/panel check.json")).isEmpty());
        if (answer == QLatin1String("Stop")) {
            run(w, {{[&] { return writes().contains(stillFrame("gray:10")); },
                     [&] { button(w, "pushButton_sequenceStop")->click(); }}});
        } else {
            run(w, {{[] { return openBox() != nullptr; }, [&] { boxButton(openBox(), answer)->click(); }}});
        }
        shown = child<QLabel>(w, "label_sequenceReport")->text();
        QVERIFY(button(w, "pushButton_sequenceSaveReport")->isEnabled());
    }
    const QStringList reports = station.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    QCOMPARE(reports.size(), 2); // the sequence and its report
    const QString name =
        reports.first() == QLatin1String("panel check.json") ? reports.last() : reports.first();
    QVERIFY2(QRegularExpression(QStringLiteral("^panel check-report-\\d{8}-\\d{6}\\.json$"))
                 .match(name)
                 .hasMatch(),
             qPrintable(name));
    const QString json = station.filePath(name);
    const QString junit = station.filePath(QFileInfo(name).completeBaseName() + QStringLiteral(".xml"));
    QCOMPARE(shown, QStringLiteral("Report: %1 (JUnit: %2)")
                        .arg(QDir::toNativeSeparators(json), QFileInfo(junit).fileName()));

    const QJsonObject report = readJson(json);
    QCOMPARE(QStringList(report.keys()),
             QStringList({"board", "dut", "ended", "gaps", "lut", "operator", "schema", "settings", "started",
                          "station", "status", "steps", "tool", "verdict"}));
    QCOMPARE(report[QLatin1String("schema")].toInt(), 1);
    QCOMPARE(report[QLatin1String("tool")][QLatin1String("name")].toString(), QStringLiteral("vexora"));
    QCOMPARE(report[QLatin1String("board")][QLatin1String("serial")].toString(), QStringLiteral("A1"));
    QCOMPARE(report[QLatin1String("verdict")].toString(), verdict);
    if (status >= 0)
        QCOMPARE(report[QLatin1String("status")].toInt(), status);
    QCOMPARE(stepLines(report), steps);

    QFile xml(junit);
    QVERIFY(xml.open(QIODevice::ReadOnly));
    const QByteArray junitText = xml.readAll();
    QCOMPARE(junitText.count("<testcase "), steps.size());
    QVERIFY(junitText.contains("name=\"panel check.json\""));

    const QStringList log = testsupport::workMessages();
    const QString run = QStringLiteral("run of %1 (dut \"\", station \"\", operator \"\")")
                            .arg(station.filePath(QStringLiteral("panel check.json")));
    QVERIFY2(log.contains(run + QStringLiteral(" started")), qPrintable(log.join(QLatin1Char('\n'))));
    QVERIFY(log.contains(QStringLiteral("%1 ended: %2 (status %3)")
                             .arg(run, verdict)
                             .arg(report[QLatin1String("status")].toInt())));
    QVERIFY(log.contains(QStringLiteral("%1 report written to %2 and %3").arg(run, json, junit)));
}

// A folder that cannot take the report (here the sequence's own, gone since it was loaded, as a
// stick pulled out): said in a box, in the window and the log; the run is kept whole, and "Save
// report..." writes it elsewhere.
void TestSequenceWindow::reportWithNowhereToGo()
{
    QVERIFY(QDir::current().mkdir(QStringLiteral("stick")));
    writeFile(QStringLiteral("stick/run.json"),
              R"({"steps": [{"pattern": "gray:64"}, {"pattern": "gray:200"}]})");
    Kelvane w;
    QVERIFY(openBoard(w));
    QVERIFY(load(w, QStringLiteral("stick/run.json")).isEmpty());
    QVERIFY(QDir(QDir::current().absoluteFilePath(QStringLiteral("stick"))).removeRecursively());
    QStringList boxes;
    run(w, {answerBox(boxes)});
    const QString box = boxes.value(0);
    QCOMPARE(result(w), QStringLiteral("Done: every step passed (2 steps run)."));
    QVERIFY2(box.startsWith(QStringLiteral(
                 "error: The run's report could not be written beside the sequence file:\n")) &&
                 box.contains(QDir::current().absoluteFilePath(QStringLiteral("stick"))) &&
                 box.contains(QStringLiteral("\"Save report...\"")),
             qPrintable(box));
    auto *report = child<QLabel>(w, "label_sequenceReport");
    QVERIFY2(report->text().startsWith(QStringLiteral("Report not written: ")), qPrintable(report->text()));
    QVERIFY(!report->styleSheet().isEmpty()); // in red

    QVERIFY(QDir::current().mkdir(QStringLiteral("elsewhere")));
    const QString saved = QDir::current().absoluteFilePath(QStringLiteral("elsewhere/kept"));
    QString proposed;
    FileChooser::setChooser([&](QWidget *, const QString &, const QString &dir, const QString &) {
        proposed = dir;
        return saved;
    });
    button(w, "pushButton_sequenceSaveReport")->click();
    FileChooser::setChooser({});
    QVERIFY2(QRegularExpression(QStringLiteral("^run-report-\\d{8}-\\d{6}\\.json$"))
                 .match(QFileInfo(proposed).fileName())
                 .hasMatch(),
             qPrintable(proposed));
    QVERIFY(box.contains(QFileInfo(proposed).fileName())); // the name it was to have
    const QJsonObject kept = readJson(saved + QStringLiteral(".json"));
    QCOMPARE(stepLines(kept), QStringList({"1 pattern pass  " + checksum("gray:64"),
                                           "2 pattern pass  " + checksum("gray:200")}));
    QCOMPARE(kept[QLatin1String("verdict")].toString(), QStringLiteral("pass"));
    QVERIFY(QFileInfo::exists(saved + QStringLiteral(".xml")));
    QCOMPARE(report->text(), QStringLiteral("Report: %1 (JUnit: kept.xml)")
                                 .arg(QDir::toNativeSeparators(saved + QStringLiteral(".json"))));
}

// Beside the main window and clear of the tool's other windows where the screen has room.
void TestSequenceWindow::placement_data()
{
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QList<QRect>>("taken");
    QTest::addColumn<QRect>("placed");

    const QRect main(0, 0, 1004, 572);
    QTest::newRow("1920: below, nothing open") << main << QList<QRect>{} << QRect(0, 580, 520, 460);
    QTest::newRow("1920: below, past the pattern window")
        << main << QList<QRect>{QRect(0, 580, 760, 460)} << QRect(768, 580, 520, 460);
    QTest::newRow("1920: right when below is full")
        << main << QList<QRect>{QRect(0, 580, 1920, 460)} << QRect(1012, 0, 520, 460);
    QTest::newRow("1920: right, under the other")
        << QRect(0, 0, 1004, 1000) << QList<QRect>{QRect(1012, 0, 760, 460)} << QRect(1012, 468, 520, 460);
}

void TestSequenceWindow::placement()
{
    QFETCH(QRect, main);
    QFETCH(QList<QRect>, taken);
    QFETCH(QRect, placed);
    const QRect screen(0, 0, 1920, 1040);
    const QRect got = WindowPlacement::beside(main, QSize(520, 460), QSize(400, 300), screen, taken);
    QCOMPARE(got, placed);
    QVERIFY(screen.contains(got));
}

// The sequence window opens where the placement puts it, clear of the pattern window.
void TestSequenceWindow::windowsOpenApart()
{
    Kelvane w;
    w.move(0, 0);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    button(w, "pushButton_patterns")->click();
    auto *patterns = w.findChild<PatternPanel *>();
    QVERIFY(QTest::qWaitForWindowExposed(patterns));
    auto *sequence = w.findChild<SequencePanel *>();
    const QRect expected =
        WindowPlacement::beside(w.frameGeometry(), sequence->size(), sequence->minimumSizeHint(),
                                w.screen()->availableGeometry(), {patterns->frameGeometry()});
    button(w, "pushButton_sequence")->click();
    QVERIFY(QTest::qWaitForWindowExposed(sequence));
    QCOMPARE(sequence->frameGeometry(), expected); // the frame, border included
}

QTEST_MAIN(TestSequenceWindow)
#include "tst_sequence_window.moc"
