// The measurement window opened from the main window against an emulated panel read by the
// emulator's own meter: the meter offered for it, the main window held while the levels go out, the
// response measured; the LUT chosen there on every frame (status line, log, the board's frames),
// "All ON" and "Checker ON" keeping their bytes, and the LUT switched off again.

#include "kelvane.h"

#include "dialog_answerer.h"
#include "emulator_process.h"
#include "file_chooser.h"
#include "folders.h"
#include "kelvane_texts.h"
#include "log_file.h"
#include "measure_panel.h"
#include "pattern_panel.h"
#include "status_line.h"
#include "widgets.h"

#include <device_packet.h>
#include <lut_file.h>
#include <packet_parser.h>
#include <render.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QTest>

#include <opencv2/core.hpp>

#include <chrono>
#include <cmath>
#include <tuple>

#ifndef VEXORA_EMULATOR_PATH
#error "VEXORA_EMULATOR_PATH must name the vexora-emulator executable"
#endif

using namespace std::chrono_literals;
using testsupport::button;
using testsupport::child;
using namespace KelvaneText;

namespace {

constexpr std::chrono::milliseconds kListTimeout = 10s;
constexpr std::chrono::milliseconds kRunTimeout = 60s;
const QString kSerial = QStringLiteral("MWIN1");

// The crc32= of the last frame the headless board printed.
QString lastFrameCrc(testsupport::EmulatorProcess &emu)
{
    return emu.lastFrameCrc();
}

QString fieldCrc(int gray)
{
    return Patterns::checksumText(
        Patterns::frameChecksum(cv::Mat(Patterns::kSide, Patterns::kSide, CV_8UC1, cv::Scalar(gray))));
}

QString statusText(Kelvane &w)
{
    return child<StatusLine>(w, "statusLine")->text();
}

} // namespace

class TestMeasureWindow : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanupTestCase();
    void measuresAndCorrectsFromTheWindow();
    void sequencesMeasureWithTheWindowsMeter();

  private:
    testsupport::RuntimeFolder m_runtime;
    testsupport::WorkFolder m_work;
};

void TestMeasureWindow::initTestCase()
{
    QVERIFY(m_runtime.install());
    QVERIFY(m_work.enter());
}

void TestMeasureWindow::cleanupTestCase()
{
    FileChooser::setChooser({});
    m_work.leave();
}

void TestMeasureWindow::measuresAndCorrectsFromTheWindow()
{
    const QString record = m_work.filePath(QStringLiteral("rec"));
    testsupport::EmulatorProcess emu(QStringLiteral(VEXORA_EMULATOR_PATH));
    QVERIFY(
        emu.startBoard(kSerial, {"--panel-response", "gamma=2.4,white=200,black=0.2", "--record", record}));
    testsupport::DialogAnswerer boxes;
    QString label;
    {
        Kelvane w;
        w.show();
        auto *list = child<QComboBox>(w, "devicecomboBox");
        QTRY_VERIFY_WITH_TIMEOUT(list->findText(kSerial) >= 0, int(kListTimeout.count()));
        list->setCurrentIndex(list->findText(kSerial));
        button(w, "openButton")->click();
        QTRY_COMPARE(button(w, "openButton")->text(), QStringLiteral("CLOSE"));

        // The button names its key; the key opens the window, with the emulator's meter offered.
        QVERIFY(button(w, "pushButton_measure_panel")->toolTip().contains(QLatin1String("Ctrl+M")));
        auto *panel = child<MeasurePanel>(w, "measurePanel");
        QVERIFY(!panel->isVisible());
        QTest::keyClick(&w, Qt::Key_M, Qt::ControlModifier);
        QVERIFY(panel->isVisible());
        QCOMPARE(
            panel->meterCommand(),
            QStringLiteral("%1 --read-meter --serial %2").arg(QStringLiteral(VEXORA_EMULATOR_PATH), kSerial));

        // While it measures, nothing else goes to the panel from the main window.
        child<QLineEdit>(*panel, "lineEdit_levels")->setText(QStringLiteral("0:255:51"));
        child<QDoubleSpinBox>(*panel, "spinBox_settle")->setValue(0);
        QPushButton *start = button(*panel, "pushButton_measure");
        start->click();
        QVERIFY(panel->isMeasuring());
        QVERIFY(!button(w, "pushButton_brightness")->isEnabled());
        QVERIFY(!button(w, "openButton")->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(start->text(), QLatin1String(MeasurePanel::kStart),
                                  int(kRunTimeout.count()));
        QVERIFY2(panel->result().ok(), qPrintable(panel->result().error));
        const std::optional<double> gamma = panel->result().response().gamma;
        QVERIFY(gamma && std::abs(*gamma - 2.4) < 0.03);
        QVERIFY(button(w, "pushButton_brightness")->isEnabled());
        QVERIFY(button(w, "openButton")->isEnabled());
        QVERIFY(statusText(w).contains(QLatin1String("Panel: idle")));

        // The correcting LUT chosen in the window: on every frame, named in the status line and the log.
        QString error;
        const std::optional<Media::GrayTable> table =
            Measure::correctionLut(panel->result().response(), Measure::Target{2.2}, &error);
        QVERIFY2(table, qPrintable(error));
        const QString lutPath = m_work.filePath(QStringLiteral("to22.lut"));
        QVERIFY(Measure::saveWhole(lutPath, Measure::lutText(*table, Measure::Target{2.2}), &error));
        Measure::LutFile lut;
        QVERIFY(Measure::readLutFile(lutPath, &lut, &error));
        FileChooser::setChooser(
            [&](QWidget *, const QString &, const QString &, const QString &) { return lutPath; });
        button(*panel, "pushButton_lut")->click();
        label = Measure::lutLabel(lut.lut);
        QVERIFY2(statusText(w).contains(QStringLiteral("LUT: ") + label), qPrintable(statusText(w)));

        // Gray through the LUT, the buttons' frames as they are.
        const int mapped = (*table)[128];
        QVERIFY(mapped != 128);
        QTest::keyClick(&w, Qt::Key_P, Qt::ControlModifier);
        QLineEdit *pattern = testsupport::edit(w, "lineEdit_pattern");
        pattern->setText(QStringLiteral("gray:128"));
        QTest::keyClick(pattern, Qt::Key_Return);
        QPushButton *patternOutput = button(w, "pushButton_pattern");
        patternOutput->click();
        QTRY_COMPARE(lastFrameCrc(emu), fieldCrc(mapped));
        // raw: goes past it.
        pattern->setText(QStringLiteral("raw:gray:128"));
        QTest::keyClick(pattern, Qt::Key_Return);
        QTRY_COMPARE(lastFrameCrc(emu), fieldCrc(128));
        patternOutput->click();
        QTRY_COMPARE(patternOutput->text(), QLatin1String(PatternPanel::kPatternOn));
        for (const auto &[name, on, off] : {std::tuple{"pushButton_brightness", kAllOn, kAllOff},
                                            std::tuple{"pushButton_chessboard", kCheckerOn, kCheckerOff}}) {
            button(w, name)->click();
            QTRY_COMPARE(button(w, name)->text(), QLatin1String(off));
            button(w, name)->click();
            QTRY_COMPARE(button(w, name)->text(), QLatin1String(on));
        }

        // Off: the status line says none, a pattern on the panel is sent again without it.
        pattern->setText(QStringLiteral("gray:128"));
        QTest::keyClick(pattern, Qt::Key_Return);
        patternOutput->click();
        QTRY_COMPARE(lastFrameCrc(emu), fieldCrc(mapped));
        child<QCheckBox>(*panel, "checkBox_lut")->setChecked(false);
        QTRY_COMPARE(lastFrameCrc(emu), fieldCrc(128));
        QVERIFY(!statusText(w).contains(QLatin1String("LUT:")));
        patternOutput->click();
        QTRY_COMPARE(patternOutput->text(), QLatin1String(PatternPanel::kPatternOn));
    }
    QVERIFY2(boxes.texts().isEmpty(), qPrintable(boxes.texts().join(QLatin1Char('\n'))));
    // The log, whole once the window is gone: the LUT by name and checksum, then off.
    const QStringList log = testsupport::workMessages();
    const qsizetype on = log.indexOf(QStringLiteral("LUT on: ") + label);
    QVERIFY2(on >= 0 && log.indexOf(QStringLiteral("LUT off"), on) > on,
             qPrintable(log.join(QLatin1Char('\n'))));
    QCOMPARE(emu.stop(), 0);
    const QList<QByteArray> packets = testsupport::recorded(record);
    QVERIFY(packets.contains(DevicePacket::allWhiteFrame()));
    QVERIFY(packets.contains(DevicePacket::checkerFrame()));
}

// A sequence run from the window reads the panel with the measurement window's meter (the emulated
// board's own, offered), holds it to its limits, and is refused when that meter cannot be used.
void TestMeasureWindow::sequencesMeasureWithTheWindowsMeter()
{
    const QString serial = QStringLiteral("MWIN2");
    testsupport::EmulatorProcess emu(QStringLiteral(VEXORA_EMULATOR_PATH));
    QVERIFY(emu.startBoard(serial, {"--panel-response", "gamma=2.4,white=200,black=0.2"}));
    const QString file = m_work.filePath(QStringLiteral("bench.json"));
    const auto write = [&](const QByteArray &limits) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(R"({"steps": [{"pattern": "gray:255"}, {"measure": "spot", "settle": 0, "expect": {"Y": )" +
                limits + "}}]}");
    };
    testsupport::DialogAnswerer boxes;
    Kelvane w;
    w.show();
    auto *list = child<QComboBox>(w, "devicecomboBox");
    QTRY_VERIFY_WITH_TIMEOUT(list->findText(serial) >= 0, int(kListTimeout.count()));
    list->setCurrentIndex(list->findText(serial));
    button(w, "openButton")->click();
    QTRY_COMPARE(button(w, "openButton")->text(), QStringLiteral("CLOSE"));
    FileChooser::setChooser(
        [&](QWidget *, const QString &, const QString &, const QString &) { return file; });
    button(w, "pushButton_sequence")->click();
    auto *result = child<QLabel>(w, "label_sequenceResult");
    auto *panel = child<MeasurePanel>(w, "measurePanel");

    write("[190, 210]");
    button(w, "pushButton_sequenceLoad")->click();
    panel->setMeterCommand(QStringLiteral("\"unclosed"));
    button(w, "pushButton_sequenceRun")->click();
    QVERIFY2(result->text().startsWith(QLatin1String("Not run: This sequence measures")),
             qPrintable(result->text()));
    QCOMPARE(boxes.texts().size(), 1);

    panel->setMeterCommand(QString()); // the emulated board's own is offered
    button(w, "pushButton_sequenceRun")->click();
    QTRY_VERIFY_WITH_TIMEOUT(result->text().startsWith(QLatin1String("Done")), int(kRunTimeout.count()));
    QVERIFY(panel->meterCommand().contains(QLatin1String("--read-meter --serial MWIN2")));

    write("[0, 10]");
    button(w, "pushButton_sequenceLoad")->click();
    button(w, "pushButton_sequenceRun")->click();
    QTRY_VERIFY_WITH_TIMEOUT(result->text().startsWith(QLatin1String("Failed")), int(kRunTimeout.count()));
    QVERIFY2(result->text().contains(QLatin1String("step 2 (measure) failed: Y 200.")) &&
                 result->text().contains(QLatin1String("is outside [0, 10]")),
             qPrintable(result->text()));
    QCOMPARE(boxes.texts().size(), 1);
}

QTEST_MAIN(TestMeasureWindow)
#include "tst_measure_window.moc"
