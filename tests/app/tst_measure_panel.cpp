// The measurement window against a real emulated panel: Start/Stop and progress, the curve drawn as
// it is measured with its gamma, the three saves (whole files), a failing meter, and the LUT
// chooser with its on/off.

#include "file_chooser.h"
#include "folders.h"
#include "last_folder.h"
#include "log_manager.h"
#include "lut_file.h"
#include "measure_panel.h"
#include "panel_session.h"
#include "port_manager.h"

#include <emulator_process.h>

#include <QChartView>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QProgressBar>
#include <QPushButton>
#include <QScatterSeries>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#ifndef VEXORA_EMULATOR_PATH
#error "VEXORA_EMULATOR_PATH must name the vexora-emulator executable"
#endif

namespace {

// For runs that end by themselves. The stop tests use Qt's much shorter default, so waiting out a
// slow meter would fail them.
constexpr int kRunTimeoutMs = 60000;
// The emulated board, the session and the meter command must all name this serial, or the meter
// would not read the panel being driven.
const QString kSerial = QStringLiteral("PANEL1");

template <typename T> T *child(QWidget &w, const char *name)
{
    return w.findChild<T *>(QLatin1String(name));
}

QString meterCommand()
{
    // The emulator's program doubles as the meter. Its path is quoted so that a folder name with a
    // space stays one argument.
    return QStringLiteral("\"%1\" --read-meter --serial %2")
        .arg(QStringLiteral(VEXORA_EMULATOR_PATH), kSerial);
}

} // namespace

class TestMeasurePanel : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanupTestCase();
    void measuresAndSaves();
    void failingMeter();
    void stopsMidway();
    void choosesLut();

  private:
    void startPanel(MeasurePanel &panel, const QString &meter, const QString &levels);

    testsupport::RuntimeFolder m_runtime;
    testsupport::WorkFolder m_work;
    std::unique_ptr<testsupport::EmulatorProcess> m_emulator;
    std::unique_ptr<Session::PanelSession> m_session;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<LastFolder> m_folder;
};

// One emulator, session and work folder serve all the tests, so each test has to leave the panel
// idle for the next.
void TestMeasurePanel::initTestCase()
{
    QVERIFY(m_runtime.install());
    QVERIFY(m_work.enter());
    m_settings =
        std::make_unique<QSettings>(m_work.filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
    m_folder = std::make_unique<LastFolder>(*m_settings);
    m_emulator = std::make_unique<testsupport::EmulatorProcess>(QStringLiteral(VEXORA_EMULATOR_PATH));
    // These values are what the measuring test looks for later: a fitted gamma of 2.4 and 200 at
    // the top level.
    QVERIFY(m_emulator->startBoard(kSerial, {"--panel-response", "gamma=2.4,white=200,black=0.2"}));
    // Both managers have to exist before the session, which opens the board, and they outlast it
    // in cleanupTestCase().
    LogManager::createInstance();
    PortManager::createInstance();
    m_session = std::make_unique<Session::PanelSession>();
    QVERIFY(m_session->open(kSerial).taken());
}

void TestMeasurePanel::cleanupTestCase()
{
    // The last chooser set refers to a local of a test that has ended, so it is replaced before
    // anything else.
    FileChooser::setChooser({});
    // Taken down in reverse: the session before the managers it was opened under, and the folder
    // before the settings it was built on. The emulator stops last and must report a clean exit.
    m_session.reset();
    m_folder.reset();
    m_settings.reset();
    PortManager::destroyInstance();
    LogManager::destroyInstance();
    QCOMPARE(m_emulator->stop(), 0);
    m_work.leave();
}

void TestMeasurePanel::startPanel(MeasurePanel &panel, const QString &meter, const QString &levels)
{
    child<QLineEdit>(panel, "lineEdit_meter")->setText(meter);
    child<QLineEdit>(panel, "lineEdit_levels")->setText(levels);
    // No settling time between showing a level and reading it, which keeps the runs short.
    child<QDoubleSpinBox>(panel, "spinBox_settle")->setValue(0);
    // The same button starts and stops, so calling this while a run is going would end it instead.
    QTest::mouseClick(child<QPushButton>(panel, "pushButton_measure"), Qt::LeftButton);
}

void TestMeasurePanel::measuresAndSaves()
{
    MeasurePanel panel(*m_session, *m_folder, nullptr);
    panel.show();
    QSignalSpy measuring(&panel, &MeasurePanel::measuringChanged);
    auto *start = child<QPushButton>(panel, "pushButton_measure");
    // Steps of 32 give 0, 32 and so on up to 224, eight levels; the end of the range, 255, is
    // added as the ninth. The point and progress counts below rest on this.
    startPanel(panel, meterCommand(), QStringLiteral("0:255:32"));
    QCOMPARE(start->text(), QLatin1String(MeasurePanel::kStop));
    QVERIFY(panel.isMeasuring());
    // The levels are locked as soon as the run starts; this is checked before the event loop has
    // run again.
    QVERIFY(!child<QLineEdit>(panel, "lineEdit_levels")->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(start->text(), QLatin1String(MeasurePanel::kStart), kRunTimeoutMs);
    // One signal for the start and one for the end, none for the single readings.
    QCOMPARE(measuring.size(), 2);
    QVERIFY2(panel.result().ok(), qPrintable(panel.result().error));
    const Measure::Response r = panel.result().response();
    // The gamma is optional, so its presence is tested before its value. It is fitted from
    // readings, hence the tolerance.
    QVERIFY(r.gamma && std::abs(*r.gamma - 2.4) < 0.03);

    // The curve: one point per level, and the fitted gamma drawn over it.
    auto *view = child<QChartView>(panel, "chartView_response");
    // The chart's series are told apart by type: the scatter series holds the measured points, and
    // the fitted gamma is the line added last.
    QList<QScatterSeries *> points;
    QList<QLineSeries *> lines;
    for (QAbstractSeries *s : view->chart()->series()) {
        if (auto *scatter = qobject_cast<QScatterSeries *>(s))
            points << scatter;
        else if (auto *line = qobject_cast<QLineSeries *>(s))
            lines << line;
    }
    QCOMPARE(points.size(), 1);
    QCOMPARE(points.first()->count(), 9);
    // Index 8 is the ninth and last level, where the emulated panel gives its white value.
    QCOMPARE(points.first()->at(8), QPointF(255, 200));
    QCOMPARE(lines.size(), 2);
    // A curve cut into kFitPoints steps has one more point than steps, counting both ends.
    QCOMPARE(lines.last()->count(), MeasurePanel::kFitPoints + 1);
    QVERIFY(lines.last()->name().startsWith(QLatin1String("gamma 2.4")));
    QVERIFY(child<QLabel>(panel, "label_summary")->text().contains(QLatin1String("monotonic")));
    QCOMPARE(child<QProgressBar>(panel, "progressBar_measure")->value(), 9);
    // The panel is put back: idle before, idle after.
    QVERIFY(m_session->panel().isIdle());

    QStringList proposed;
    for (const char *name : {"pushButton_saveCsv", "pushButton_saveJson", "pushButton_savePng"}) {
        const QString path = m_work.filePath(QLatin1String(name) + QStringLiteral(".out"));
        // Stands in for the file dialog: it notes the path the panel proposes and answers with one
        // of the test's own, so no dialog opens.
        FileChooser::setChooser([&](QWidget *, const QString &, const QString &dir, const QString &) {
            proposed << dir;
            return path;
        });
        QTest::mouseClick(child<QPushButton>(panel, name), Qt::LeftButton);
        QVERIFY2(QFileInfo(path).size() > 0, name);
    }
    // Each save is remembered: the next one proposes its name in that folder.
    const QDir saved = QFileInfo(m_work.filePath(QStringLiteral("x"))).absoluteDir();
    // The first proposal is skipped, because nothing had been saved in this folder yet. The CSV
    // save makes it the last folder, and the next two proposals must lie in it.
    QCOMPARE(proposed.mid(1), QStringList({saved.filePath(QStringLiteral("response.json")),
                                           saved.filePath(QStringLiteral("response.png"))}));
    QFile csv(m_work.filePath(QStringLiteral("pushButton_saveCsv.out")));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    // Ten lines: one for each of the nine levels and one more.
    QCOMPARE(csv.readAll().count('\n'), 10);
    QFile json(m_work.filePath(QStringLiteral("pushButton_saveJson.out")));
    QVERIFY(json.open(QIODevice::ReadOnly));
    QVERIFY(std::abs(QJsonDocument::fromJson(json.readAll()).object().value("gamma").toDouble() - 2.4) <
            0.03);
    // A null image would mean that the file has bytes but cannot be decoded as a picture.
    QVERIFY(!QImage(m_work.filePath(QStringLiteral("pushButton_savePng.out"))).isNull());

    // A save into a folder that is not there: said in the panel, nothing written.
    const QString lost = m_work.filePath(QStringLiteral("missing/r.csv"));
    FileChooser::setChooser(
        [&](QWidget *, const QString &, const QString &, const QString &) { return lost; });
    QTest::mouseClick(child<QPushButton>(panel, "pushButton_saveCsv"), Qt::LeftButton);
    QVERIFY(child<QLabel>(panel, "label_message")->text().contains(lost));
}

void TestMeasurePanel::failingMeter()
{
    // Something is put on the panel first, so that restoring it can be told from merely going idle
    // when the run fails.
    QVERIFY(m_session->showPattern(*Patterns::parse(QStringLiteral("gray:77")).pattern).taken());
    MeasurePanel panel(*m_session, *m_folder, nullptr);
    // The meter prints a word and then fails, and the message has to carry both the exit status
    // and that word.
    startPanel(panel, QStringLiteral("sh -c \"echo broken; exit 5\""), QStringLiteral("0:255:85"));
    auto *start = child<QPushButton>(panel, "pushButton_measure");
    QTRY_COMPARE_WITH_TIMEOUT(start->text(), QLatin1String(MeasurePanel::kStart), kRunTimeoutMs);
    QVERIFY(!panel.result().ok());
    const QString message = child<QLabel>(panel, "label_message")->text();
    QVERIFY2(message.contains(QLatin1String("exit status 5")) && message.contains(QLatin1String("broken")),
             qPrintable(message));
    QCOMPARE(m_session->panel().pattern, QStringLiteral("gray:77"));
    // Clears the restored pattern, as the next test expects an idle panel.
    QVERIFY(m_session->stop().taken());
}

void TestMeasurePanel::stopsMidway()
{
    MeasurePanel panel(*m_session, *m_folder, nullptr);
    // This meter gives no reading for 30 seconds, so the stop is certain to arrive while one is
    // awaited.
    startPanel(panel, QStringLiteral("sleep 30"), QStringLiteral("0:255:16"));
    auto *start = child<QPushButton>(panel, "pushButton_measure");
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_COMPARE(start->text(), QLatin1String(MeasurePanel::kStart));
    // A stop is reported as its own kind of failure, distinct from a meter that went wrong.
    QCOMPARE(int(panel.result().failure), int(Measure::RunResult::Failure::Stopped));
    QVERIFY(m_session->panel().isIdle());
    // Closing the window stops it as well.
    panel.show();
    startPanel(panel, QStringLiteral("sleep 30"), QStringLiteral("0:255:16"));
    QVERIFY(panel.isMeasuring());
    // The run ends some time after the window closes, so the button is polled. The panel object is
    // still alive to be asked, as closing only hides it.
    panel.close();
    QTRY_COMPARE(start->text(), QLatin1String(MeasurePanel::kStart));
    QCOMPARE(int(panel.result().failure), int(Measure::RunResult::Failure::Stopped));
    QVERIFY(m_session->panel().isIdle());
}

void TestMeasurePanel::choosesLut()
{
    MeasurePanel panel(*m_session, *m_folder, nullptr);
    QSignalSpy changed(&panel, &MeasurePanel::lutChanged);
    Media::GrayTable table = Media::identityGrayTable();
    // One entry differs from the identity table, so a LUT that was never really read could not
    // pass for this one.
    table[10] = 20;
    const QString good = m_work.filePath(QStringLiteral("good.lut"));
    QString error;
    // The table goes out through the program's own writer and comes back through chooseLut(), so
    // the two formats are checked against each other.
    QVERIFY(Measure::saveWhole(good, Measure::lutText(table, std::nullopt), &error));
    const QString bad = m_work.filePath(QStringLiteral("bad.lut"));
    QVERIFY(Measure::saveWhole(bad, "1\n2\nthree\n", &error));

    // An empty string means success; otherwise the returned text says what is wrong with the file.
    QCOMPARE(panel.chooseLut(good), QString());
    QCOMPARE(changed.size(), 1);
    auto lut = changed.last().at(0).value<std::optional<Media::GrayLut>>();
    QVERIFY(lut && lut->table == table);
    QVERIFY(child<QLabel>(panel, "label_lut")->text().startsWith(QLatin1String("good.lut (crc32 ")));
    QVERIFY(panel.lutOn());

    // Switching off sends an empty LUT but does not forget the chosen file, whose name is still
    // shown at the end.
    child<QCheckBox>(panel, "checkBox_lut")->setChecked(false);
    QCOMPARE(changed.size(), 2);
    QVERIFY(!changed.last().at(0).value<std::optional<Media::GrayLut>>().has_value());

    // A broken file is said with its line; the chosen LUT stays.
    QVERIFY(panel.chooseLut(bad).contains(QLatin1String("bad.lut line 3")));
    // Still two signals: a file that cannot be read must not disturb whoever listens for LUT
    // changes.
    QCOMPARE(changed.size(), 2);
    QVERIFY(child<QLabel>(panel, "label_lut")->text().startsWith(QLatin1String("good.lut")));
}

QTEST_MAIN(TestMeasurePanel)
#include "tst_measure_panel.moc"
