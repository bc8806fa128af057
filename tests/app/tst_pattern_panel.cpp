// The pattern panel through the real window and port manager on a scripted board: the output rules
// it shares with "All ON", the keyboard's gray steps, a bad text form, the sweep's stops (a failed
// write, "CLOSE") and the pattern kept in config.ini.

#include "kelvane.h"

#include "board_window.h"
#include "device_packet.h"
#include "dialog_answerer.h"
#include "file_chooser.h"
#include "folders.h"
#include "pattern_panel.h"
#include "scripted_board.h"
#include "timers.h"
#include "widgets.h"

#include <animation.h>
#include <render.h>

#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSettings>
#include <QSpinBox>
#include <QTest>

#include <opencv2/imgcodecs.hpp>

using testsupport::button;
using testsupport::child;
using testsupport::DialogAnswerer;
using testsupport::edit;

namespace {

constexpr int kWaitMs = 10000;

QByteArray stillFrame(const char *text)
{
    return DevicePacket::grayFrame(Patterns::render(*Patterns::parse(QLatin1String(text)).pattern), false);
}

// The index of the first of `packets` from `from` on that is not video frame `first + i` of the
// pattern `text`, or -1 when all are.
qsizetype firstWrongFrame(const QList<QByteArray> &packets, qsizetype from, const char *text)
{
    const Patterns::Animation animation(*Patterns::parse(QLatin1String(text)).pattern);
    for (qsizetype i = from; i < packets.size(); ++i)
        if (packets[i] != DevicePacket::grayFrame(animation.render(i - from), true))
            return i;
    return -1;
}

} // namespace

class TestPatternPanel : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void outputFollowsAllOnRules();
    void keyboardStepsTheLevel_data();
    void keyboardStepsTheLevel();
    void badTextSendsNothing();
    void failedWriteStopsTheSweep();
    void closeStopsTheSweep();
    void temporalPatternPlays();
    void playedPatternBoardLost();
    void patternKeptInConfig();

  private:
    bool openBoard(Kelvane &w)
    {
        return testsupport::openListedBoard(w, *m_backend, std::chrono::milliseconds(kWaitMs));
    }
    // Opens the panel from its button in the Function box.
    PatternPanel *panel(Kelvane &w)
    {
        button(w, "pushButton_patterns")->click();
        auto *p = w.findChild<PatternPanel *>();
        return p && p->isVisible() ? p : nullptr;
    }
    QList<QByteArray> writes() const { return testsupport::writtenPackets(*m_backend); }
    static void type(PatternPanel *p, const QString &text)
    {
        QLineEdit *field = edit(*p, "lineEdit_pattern");
        field->setText(text);
        QTest::keyClick(field, Qt::Key_Return);
    }

    testsupport::RuntimeFolder m_runtime;
    testsupport::WorkFolder m_work;
    std::shared_ptr<d2xx::ScriptedBackend> m_backend;
};

void TestPatternPanel::initTestCase()
{
    QVERIFY(m_runtime.install());
}

void TestPatternPanel::init()
{
    QVERIFY(m_work.enter());
    m_backend = testsupport::installScriptedBackend({"A1"});
}

void TestPatternPanel::cleanup()
{
    m_work.leave();
}

void TestPatternPanel::outputFollowsAllOnRules()
{
    Kelvane w;
    PatternPanel *p = panel(w);
    QVERIFY(p);
    QPushButton *onOff = button(*p, "pushButton_pattern");
    QPushButton *allOn = button(w, "pushButton_brightness");
    const QList<QPushButton *> four{button(w, "sendButton"), button(w, "pushButton_OpenFile_jpg"),
                                    button(w, "pushButton_OpenFile_mp4"), button(w, "startButton")};
    auto fourEnabled = [&](bool enabled) {
        return std::all_of(four.begin(), four.end(),
                           [&](QPushButton *b) { return b->isEnabled() == enabled; });
    };
    {
        DialogAnswerer answers;
        onOff->click();
        QCOMPARE(answers.texts(), QStringList{"device not connected"});
        QCOMPARE(onOff->text(), QStringLiteral("Pattern ON"));
        QVERIFY(writes().isEmpty());
    }

    p->hide();
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_P, Qt::ControlModifier);
    QVERIFY(p->isVisible());
    QVERIFY(openBoard(w));
    type(p, QStringLiteral("steps:8:v"));
    QVERIFY(writes().isEmpty()); // chosen and previewed, not shown
    onOff->click();
    QCOMPARE(writes(), (QList<QByteArray>{DevicePacket::outputStart(), stillFrame("steps:8:v")}));
    QCOMPARE(onOff->text(), QStringLiteral("Pattern OFF"));
    QVERIFY(fourEnabled(false));
    m_backend->clearCalls();

    // "All ON" takes the panel over; the panel's pattern takes it back.
    allOn->click();
    QCOMPARE(writes(), (QList<QByteArray>{DevicePacket::outputStart(), DevicePacket::allWhiteFrame()}));
    QCOMPARE(onOff->text(), QStringLiteral("Pattern ON"));
    m_backend->clearCalls();
    type(p, QStringLiteral("white"));
    onOff->click();
    // The bare button form sends the button's very frame.
    QCOMPARE(writes(), (QList<QByteArray>{DevicePacket::outputStart(), DevicePacket::allWhiteFrame()}));
    QCOMPARE(allOn->text(), QStringLiteral("All ON"));
    QCOMPARE(onOff->text(), QStringLiteral("Pattern OFF"));
    m_backend->clearCalls();

    onOff->click();
    QCOMPARE(writes(), QList<QByteArray>{DevicePacket::outputStop()});
    QCOMPARE(onOff->text(), QStringLiteral("Pattern ON"));
    QVERIFY(fourEnabled(true));

    // While a picture or video is on the panel, the panel's output is held off as "All ON" is, and
    // choosing a pattern leaves the preview alone.
    const QString picture = QDir::current().filePath(QStringLiteral("held.jpg"));
    QVERIFY(cv::imwrite(picture.toStdString(), cv::Mat(40, 40, CV_8UC1, cv::Scalar(200))));
    FileChooser::setChooser(
        [picture](QWidget *, const QString &, const QString &, const QString &) { return picture; });
    button(w, "pushButton_OpenFile_jpg")->click();
    FileChooser::setChooser({});
    w.startGuardTimer().setInterval(testsupport::kShortGuard);
    button(w, "startButton")->click();
    QCOMPARE(button(w, "startButton")->text(), QStringLiteral("Stop"));
    QVERIFY(!onOff->isEnabled());
    const QImage shown = testsupport::previewImage(w);
    type(p, QStringLiteral("gray:3"));
    QCOMPARE(testsupport::previewImage(w), shown);
    QVERIFY(testsupport::waitForTimeout(w.startGuardTimer()));
    button(w, "startButton")->click();
    QCOMPARE(button(w, "startButton")->text(), QStringLiteral("Start"));
    type(p, QStringLiteral("gray:4"));
    QCOMPARE(testsupport::previewImage(w).pixelColor(0, 0), QColor(4, 4, 4));
    allOn->setEnabled(false);
    QVERIFY(!onOff->isEnabled());
    QVERIFY(!button(*p, "pushButton_graySweep")->isEnabled());
    allOn->setEnabled(true);
    QVERIFY(onOff->isEnabled());
}

void TestPatternPanel::keyboardStepsTheLevel_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("to");

    QTest::newRow("Up") << "gray:128" << int(Qt::Key_Up) << "gray:129";
    QTest::newRow("Down") << "gray:128" << int(Qt::Key_Down) << "gray:127";
    QTest::newRow("Page Up") << "gray:128" << int(Qt::Key_PageUp) << "gray:144";
    QTest::newRow("Page Down, clamped") << "gray:10" << int(Qt::Key_PageDown) << "gray:0";
    QTest::newRow("Home") << "window:25:200:30" << int(Qt::Key_Home) << "window:25:0:30";
    QTest::newRow("End") << "circle:7" << int(Qt::Key_End) << "circle";
    QTest::newRow("Up at the top") << "gray:255" << int(Qt::Key_Up) << "";
    QTest::newRow("no level") << "ramp:h" << int(Qt::Key_Up) << "";
}

void TestPatternPanel::keyboardStepsTheLevel()
{
    QFETCH(QString, from);
    QFETCH(int, key);
    QFETCH(QString, to);

    Kelvane w;
    PatternPanel *p = panel(w);
    QVERIFY(p);
    QVERIFY(openBoard(w));
    type(p, from);
    button(*p, "pushButton_pattern")->click();
    m_backend->clearCalls();

    QTest::keyClick(edit(*p, "lineEdit_pattern"), Qt::Key(key));
    if (to.isEmpty()) {
        QTest::qWait(50);
        QVERIFY(writes().isEmpty());
        QCOMPARE(p->text(), from);
        return;
    }
    QCOMPARE(p->text(), to);
    QTRY_COMPARE_WITH_TIMEOUT(writes().size(), 1, kWaitMs);
    QCOMPARE(writes().at(0), stillFrame(to.toLatin1().constData()));

    // A burst of keys while a write is due: the last level wins, one frame at a time.
    m_backend->clearCalls();
    QTest::keyClick(edit(*p, "lineEdit_pattern"), Qt::Key_Home);
    QTest::keyClick(edit(*p, "lineEdit_pattern"), Qt::Key_End);
    QTRY_COMPARE_WITH_TIMEOUT(writes().size(), 1, kWaitMs);
    QTest::qWait(50);
    QCOMPARE(writes().size(), 1);
}

void TestPatternPanel::badTextSendsNothing()
{
    Kelvane w;
    PatternPanel *p = panel(w);
    QVERIFY(p);
    QVERIFY(openBoard(w));
    type(p, QStringLiteral("gray:40"));
    // Typed without Enter: "Pattern ON" and "Sweep" refuse it rather than show gray:40.
    edit(*p, "lineEdit_pattern")->setText(QStringLiteral("gray:300"));
    button(*p, "pushButton_pattern")->click();
    button(*p, "pushButton_graySweep")->click();
    QVERIFY(child<QLabel>(*p, "label_patternError")->isVisible());
    QCOMPARE(button(*p, "pushButton_pattern")->text(), QStringLiteral("Pattern ON"));
    QVERIFY(writes().isEmpty());
    type(p, QStringLiteral("gray:40"));
    button(*p, "pushButton_pattern")->click();
    m_backend->clearCalls();

    type(p, QStringLiteral("gray:300"));
    auto *error = child<QLabel>(*p, "label_patternError");
    QVERIFY(error->isVisible());
    QCOMPARE(error->text(), QStringLiteral("gray: level 300 is outside 0-255; the form is gray:G"));
    QCOMPARE(p->text(), QStringLiteral("gray:300")); // kept for mending
    QCOMPARE(Patterns::toText(p->current()), QStringLiteral("gray:40"));
    QTest::qWait(50);
    QVERIFY(writes().isEmpty());

    edit(*p, "lineEdit_cycle")->setText(QStringLiteral("gray:1, sqare"));
    button(*p, "pushButton_cycle")->click();
    QVERIFY(error->text().startsWith(QStringLiteral("Cycle: entry 2 (sqare): unknown pattern \"sqare\"")));
    QVERIFY(writes().isEmpty());
}

void TestPatternPanel::failedWriteStopsTheSweep()
{
    Kelvane w;
    PatternPanel *p = panel(w);
    QVERIFY(p);
    QVERIFY(openBoard(w));
    edit(*p, "lineEdit_cycle")->setText(QStringLiteral("gray:1, gray:2"));
    child<QDoubleSpinBox>(*p, "doubleSpinBox_cycleDwell")->setValue(0.05);
    child<QSpinBox>(*p, "spinBox_cycleRepeats")->setValue(0); // endless
    button(*p, "pushButton_cycle")->click();
    QTRY_VERIFY_WITH_TIMEOUT(writes().size() >= 3, kWaitMs); // output start and two frames

    DialogAnswerer answers;
    m_backend->failWrites(FT_IO_ERROR, 1); // nothing of the packet went out: the board stays open
    QTRY_COMPARE_WITH_TIMEOUT(answers.texts().size(), 1, kWaitMs);
    QVERIFY(answers.texts().at(0).contains(QStringLiteral("still frame")));
    const qsizetype written = writes().size();
    QTest::qWait(200);
    QCOMPARE(writes().size(), written); // the failed frame was the last write
    // The preview shows the level the board took last (the two levels alternate), not the failed one.
    const QByteArray taken = writes().at(written - 2);
    QVERIFY(taken.size() > 3);
    const int level = quint8(taken[3]);
    QCOMPARE(testsupport::previewImage(w).pixelColor(0, 0), QColor(level, level, level));
    QVERIFY(child<QLabel>(*p, "label_sweepProgress")->text().startsWith(QStringLiteral("Stopped at item")));
    QVERIFY(button(*p, "pushButton_cycle")->isEnabled());
    QVERIFY(!button(*p, "pushButton_sweepStop")->isEnabled());
}

void TestPatternPanel::closeStopsTheSweep()
{
    Kelvane w;
    PatternPanel *p = panel(w);
    QVERIFY(p);
    QVERIFY(openBoard(w));
    child<QSpinBox>(*p, "spinBox_sweepFrom")->setValue(0);
    child<QSpinBox>(*p, "spinBox_sweepTo")->setValue(255);
    child<QSpinBox>(*p, "spinBox_sweepStep")->setValue(1);
    child<QDoubleSpinBox>(*p, "doubleSpinBox_sweepDwell")->setValue(0.05);
    button(*p, "pushButton_graySweep")->click();
    QTRY_VERIFY_WITH_TIMEOUT(writes().size() >= 3, kWaitMs);
    QVERIFY(child<QLabel>(*p, "label_sweepProgress")->text().startsWith(QStringLiteral("Item ")));

    button(w, "openButton")->click();
    const QList<QByteArray> sent = writes();
    QCOMPARE(sent.last(), DevicePacket::connectionMark());
    QTest::qWait(200);
    QCOMPARE(writes().size(), sent.size());
    QVERIFY(!button(*p, "pushButton_sweepStop")->isEnabled());
}

// A temporal pattern from the panel plays as video frames at the FPS field's rate, and every way
// off it (another pattern, a still, "All ON", "Pattern OFF") ends it with output stop first.
void TestPatternPanel::temporalPatternPlays()
{
    Kelvane w;
    PatternPanel *p = panel(w);
    QVERIFY(p);
    QVERIFY(openBoard(w));
    QPushButton *onOff = button(*p, "pushButton_pattern");
    QPushButton *stop = button(*p, "pushButton_sweepStop");
    auto *error = child<QLabel>(*p, "label_patternError");

    // A cycle shows stills; a temporal entry is named, and nothing is sent.
    edit(*p, "lineEdit_cycle")->setText(QStringLiteral("gray:1, blink:gray:255:2"));
    button(*p, "pushButton_cycle")->click();
    QVERIFY2(error->text().startsWith(
                 QStringLiteral("Cycle: entry 2 (blink:gray:255:2) changes from frame to frame")),
             qPrintable(error->text()));
    // A rate the input rule refuses: the box, nothing sent.
    edit(w, "lineEdit_fps")->setText(QStringLiteral("0"));
    type(p, QStringLiteral("alternate:0:255:1"));
    {
        DialogAnswerer answers;
        onOff->click();
        QCOMPARE(answers.texts(), QStringList{"The frame rate must be a whole number from 1 to 60."});
    }
    QCOMPARE(onOff->text(), QStringLiteral("Pattern ON"));
    QVERIFY(writes().isEmpty());

    edit(w, "lineEdit_fps")->setText(QStringLiteral("60"));
    onOff->click();
    QCOMPARE(onOff->text(), QStringLiteral("Pattern OFF"));
    QVERIFY(stop->isEnabled());
    QVERIFY(!button(w, "sendButton")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(writes().size() >= 6, kWaitMs);
    QCOMPARE(writes().first(), DevicePacket::outputStart());
    QCOMPARE(firstWrongFrame(writes(), 1, "alternate:0:255:1"), -1);

    // Another temporal pattern starts over from its frame 0 (changes go out on the next turn of
    // the event loop, coalesced).
    type(p, QStringLiteral("movingbar:20:7:200:10"));
    QTRY_VERIFY_WITH_TIMEOUT(writes().lastIndexOf(DevicePacket::outputStart()) > 0, kWaitMs);
    QList<QByteArray> sent = writes();
    const qsizetype restart = sent.lastIndexOf(DevicePacket::outputStart());
    QCOMPARE(sent[restart - 1], DevicePacket::outputStop());
    QCOMPARE(firstWrongFrame(sent.mid(0, restart - 1), 1, "alternate:0:255:1"), -1);
    QTRY_VERIFY_WITH_TIMEOUT(writes().size() >= restart + 4, kWaitMs);
    QCOMPARE(firstWrongFrame(writes(), restart + 1, "movingbar:20:7:200:10"), -1);
    QCOMPARE(onOff->text(), QStringLiteral("Pattern OFF"));

    // A still pattern: the playback ends, then the still's own output start and frame.
    type(p, QStringLiteral("gray:9"));
    QTRY_COMPARE_WITH_TIMEOUT(writes().last(), stillFrame("gray:9"), kWaitMs);
    sent = writes();
    QCOMPARE(
        sent.mid(sent.size() - 3),
        (QList<QByteArray>{DevicePacket::outputStop(), DevicePacket::outputStart(), stillFrame("gray:9")}));
    QCOMPARE(onOff->text(), QStringLiteral("Pattern OFF"));
    QVERIFY(!stop->isEnabled());
    QCOMPARE(testsupport::previewImage(w).pixelColor(0, 0), QColor(9, 9, 9));

    // Back to a temporal one from the still, then "All ON" takes the panel over.
    type(p, QStringLiteral("blink:gray:255:2"));
    QTRY_VERIFY_WITH_TIMEOUT(writes().size() >= sent.size() + 4, kWaitMs);
    QCOMPARE(onOff->text(), QStringLiteral("Pattern OFF"));
    QCOMPARE(writes().at(sent.size()), DevicePacket::outputStop());
    QCOMPARE(writes().at(sent.size() + 1), DevicePacket::outputStart());
    QCOMPARE(firstWrongFrame(writes(), sent.size() + 2, "blink:gray:255:2"), -1);
    button(w, "pushButton_brightness")->click();
    sent = writes();
    QCOMPARE(sent.mid(sent.size() - 3),
             (QList<QByteArray>{DevicePacket::outputStop(), DevicePacket::outputStart(),
                                DevicePacket::allWhiteFrame()}));
    QCOMPARE(onOff->text(), QStringLiteral("Pattern ON"));
    QCOMPARE(button(w, "pushButton_brightness")->text(), QStringLiteral("All OFF"));

    // "Pattern OFF" ends a playback with output stop, and nothing follows it.
    button(w, "pushButton_brightness")->click();
    onOff->click();
    QTRY_VERIFY_WITH_TIMEOUT(writes().size() >= sent.size() + 4, kWaitMs);
    onOff->click();
    sent = writes();
    QCOMPARE(sent.last(), DevicePacket::outputStop());
    QCOMPARE(onOff->text(), QStringLiteral("Pattern ON"));
    QVERIFY(child<QLabel>(*p, "label_sweepProgress")
                ->text()
                .startsWith(QStringLiteral("Stopped blink:gray:255:2 after ")));
    QTest::qWait(100);
    QCOMPARE(writes().size(), sent.size());
    QVERIFY(button(w, "sendButton")->isEnabled());
}

// The board goes while a temporal pattern plays: one box naming the loss, the panel's pattern off,
// the board closed, and the count of frames it took said.
void TestPatternPanel::playedPatternBoardLost()
{
    Kelvane w;
    PatternPanel *p = panel(w);
    QVERIFY(p);
    QVERIFY(openBoard(w));
    edit(w, "lineEdit_fps")->setText(QStringLiteral("60"));
    type(p, QStringLiteral("movingbar:8:4:255:0"));
    QPushButton *onOff = button(*p, "pushButton_pattern");
    onOff->click();
    QTRY_VERIFY_WITH_TIMEOUT(writes().size() >= 4, kWaitMs);
    DialogAnswerer answers;
    m_backend->failWrites(FT_DEVICE_NOT_FOUND);
    QTRY_COMPARE_WITH_TIMEOUT(answers.texts().size(), 1, kWaitMs);
    QVERIFY2(answers.texts().first().contains(QStringLiteral("was lost")),
             qPrintable(answers.texts().first()));
    QCOMPARE(onOff->text(), QStringLiteral("Pattern ON"));
    QCOMPARE(button(w, "openButton")->text(), QStringLiteral("OPEN"));
    QVERIFY(!button(*p, "pushButton_sweepStop")->isEnabled());
    const QString line = child<QLabel>(*p, "label_sweepProgress")->text();
    QVERIFY2(line.startsWith(QStringLiteral("Stopped movingbar:8:4:255:0 after ")), qPrintable(line));
    QCOMPARE(firstWrongFrame(writes().mid(0, writes().size() - 1), 1, "movingbar:8:4:255:0"), -1);
}

void TestPatternPanel::patternKeptInConfig()
{
    {
        QSettings ini(QStringLiteral("./config.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("lineEdit_pattern"), QStringLiteral("steps:300:h"));
    }
    {
        Kelvane w;
        PatternPanel *p = panel(w);
        QVERIFY(p);
        // A wrong stored text is shown with its error, not dropped.
        QCOMPARE(p->text(), QStringLiteral("steps:300:h"));
        QVERIFY(child<QLabel>(*p, "label_patternError")->text().contains(QStringLiteral("outside 2-256")));
        type(p, QStringLiteral("lines:v:2"));
    }
    QSettings ini(QStringLiteral("./config.ini"), QSettings::IniFormat);
    QCOMPARE(ini.value(QStringLiteral("lineEdit_pattern")).toString(), QStringLiteral("lines:v:2"));
    Kelvane again;
    QCOMPARE(Patterns::toText(again.findChild<PatternPanel *>()->current()), QStringLiteral("lines:v:2"));
}

QTEST_MAIN(TestPatternPanel)
#include "tst_pattern_panel.moc"
