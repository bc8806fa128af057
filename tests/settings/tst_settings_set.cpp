// "Set" on the main window, byte for byte on a scripted board: the worked examples, refusals,
// stored values held to the rules, tool tips and Enter in a field.

#include "settings_fixture.h"

using namespace settingstest;

// Each test drives a main window against the fixture's scripted board and checks what "Set" leaves
// behind: the packets written, the dialog shown and ./config.ini. Qt Test runs a test slot once
// per row of the _data slot of the same name, so column names and types there must match the
// QFETCH calls. A DialogAnswerer has to exist before each press, because the box runs its own
// event loop and the press does not return until the box is answered.
class TestSettingsSet : public SettingsFixture
{
    Q_OBJECT
  private slots:
    void sendExamples_data();
    void sendExamples();
    void sendRefusals_data();
    void sendRefusals();
    void storedValuesMeetTheRules_data();
    void storedValuesMeetTheRules();
    void everyControlSaysWhatItSends();
    void enterInAFieldPressesSet();
};

// ---- "Set" ---------------------------------------------------------------------------------

void TestSettingsSet::sendExamples_data()
{
    // sendExamples() pairs these strings with names[] by index, so both lists must keep the same
    // order.
    QTest::addColumn<QStringList>("fields"); // Vss, Vdd, Voff, Von, Vh, Vl, FPS
    QTest::addColumn<bool>("calibShown");
    QTest::addColumn<double>("calib");
    QTest::addColumn<QByteArray>("calibPacket");
    QTest::addColumn<QByteArray>("voltagePrefix");
    QTest::addColumn<QList<quint32>>("timing");

    const QStringList example{"-2", "2", "-12", "12", "5", "0", "60"};
    // These are 864000, 72000, 72000, 162000, 24000, 63000 and 12000 divided by the frame rate:
    // 864000 / 60 = 14400, 12000 / 60 = 200.
    const QList<quint32> at60{14400, 1200, 1200, 2700, 400, 1050, 200};
    // After FF 01 come seven big-endian words, then the first table. The words fit (V + 20) *
    // 65535 / 40 with the fraction cut off: -2 gives 29490 = 7332, 2 gives 36044 = 8CCC, -12 gives
    // 3333, 12 gives CCCC and 0 gives 32767 = 7FFF. Voff and Von stand there twice, and the
    // seventh word is 0 V. The table then starts at 7FFF and climbs by 64 per entry: 803F, 807F.
    const QByteArray examplePrefix = hex("FF0173328CCC3333CCCC3333CCCC7FFF7FFF803F807F");

    // The spin box holds 0.50 here too, so the row shows that a hidden calibration sends no packet
    // whatever its value.
    QTest::newRow("example, calibration hidden")
        << example << false << 0.5 << QByteArray() << examplePrefix << at60;
    // 0.50 goes out as 0666 = 1638, half of the 0CCC = 3276 that 1.00 gives in the next row.
    QTest::newRow("calibration 0.50")
        << example << true << 0.5 << hex("FF0806660D0A") << examplePrefix << at60;
    QTest::newRow("calibration 1.00")
        << example << true << 1.0 << hex("FF080CCC0D0A") << examplePrefix << at60;
    QTest::newRow("fps 1") << QStringList{"-2", "2", "-12", "12", "5", "0", "1"} << false << 0.0
                           << QByteArray() << examplePrefix
                           << QList<quint32>{864000, 72000, 72000, 162000, 24000, 63000, 12000};
    // 864000 / 7 = 123428.57 must go out as 123428, where rounding would give 123429; 63000 / 7 =
    // 9000 is exact.
    QTest::newRow("fps 7 truncates") << QStringList{"-2", "2", "-12", "12", "5", "0", "7"} << false << 0.0
                                     << QByteArray() << examplePrefix
                                     << QList<quint32>{123428, 10285, 10285, 23142, 3428, 9000, 1714};
    // Close to both ends of the word range: 0.1 * 65535 / 40 = 163.8 gives 00A3, and 39.9 * 65535
    // / 40 = 65371.2 gives FF5B.
    QTest::newRow("voff -19.9, von 19.9")
        << QStringList{"-2", "2", "-19.9", "19.9", "5", "0", "60"} << false << 0.0 << QByteArray()
        << hex("FF0173328CCC00A3FF5B00A3FF5B7FFF") << at60;
    QTest::newRow("empty voltages") << QStringList{"", "", "", "", "", "", "60"} << false << 0.0
                                    << QByteArray() << hex("FF017FFF7FFF7FFF7FFF7FFF7FFF7FFF7FFF7FFF")
                                    << at60;
    // Vh lies below Vl here. The prefix stops after the first word, so the tables are checked
    // through the comparison with referenceVoltagePacket().
    QTest::newRow("falling tables") << QStringList{"0", "0", "0", "0", "-5", "5", "60"} << false << 0.0
                                    << QByteArray() << hex("FF017FFF") << at60;
    QTest::newRow("flat tables") << QStringList{"0", "0", "0", "0", "3", "3", "60"} << false << 0.0
                                 << QByteArray() << hex("FF017FFF") << at60;
}

void TestSettingsSet::sendExamples()
{
    QFETCH(QStringList, fields);
    QFETCH(bool, calibShown);
    QFETCH(double, calib);
    QFETCH(QByteArray, calibPacket);
    QFETCH(QByteArray, voltagePrefix);
    QFETCH(QList<quint32>, timing);

    Kelvane w;
    w.show();
    QVERIFY(openBoard(w));
    const char *names[] = {"lineEdit_vss",  "lineEdit_vdd",  "lineEdit_voff", "lineEdit_von",
                           "lineEdit_grvh", "lineEdit_grvl", "lineEdit_fps"};
    // setText() does not ask a validator, so the row's text reaches "Set" exactly as written.
    for (int i = 0; i < 7; ++i)
        edit(w, names[i])->setText(fields[i]);
    child<QDoubleSpinBox>(w, "doubleSpinBox_calib")->setValue(calib);
    // Done after the board is opened, so that the row has the last word on whether the calibration
    // is visible when "Set" is pressed.
    child<QWidget>(w, "widget_39")->setVisible(calibShown);

    DialogAnswerer answers;
    button(w, "sendButton")->click();

    // Comparing the whole list checks the order as well: calibration if shown, then voltages, then
    // timing, with no packet missing or added.
    QList<QByteArray> expected;
    if (calibShown)
        expected << calibPacket;
    expected << referenceVoltagePacket(fields[0].toDouble(), fields[1].toDouble(), fields[2].toDouble(),
                                       fields[3].toDouble(), fields[4].toDouble(), fields[5].toDouble());
    expected << timingPacket(timing);
    const QList<QByteArray> sent = writes();
    QCOMPARE(sent, expected);

    const QByteArray &voltage = sent[calibShown ? 1 : 0];
    // 2 bytes of header, 7 words (14 bytes), 3 tables of 256 words (1536 bytes) and 2 closing
    // bytes make 1554.
    QCOMPARE(voltage.size(), 1554);
    // The literal bytes do not depend on referenceVoltagePacket(), so a mistake shared by that
    // helper and the window still shows.
    QVERIFY(voltage.startsWith(voltagePrefix));
    // From 7FFF, 255 steps of 64 lead to 32767 + 16320 = 49087 = BFBF. The first table ends at
    // byte 2 + 14 + 512 = 528, so its last word is read at 526.
    if (fields[4] == QLatin1String("5") && fields[5] == QLatin1String("0")) {
        // Each of the three tables ends BF BF.
        for (int table = 1; table <= 3; ++table)
            QCOMPARE(voltage.mid(2 + 14 + table * 512 - 2, 2), hex("BFBF"));
    }
    // Spelled out to pin the byte layout apart from timingPacket(): 00003840 is 14400 and 000000C8
    // is 200, high byte first, between FF 02 and 0D 0A.
    if (fields[6] == QLatin1String("60"))
        QCOMPARE(sent.last(), hex("FF0200003840000004B0000004B000000A8C000001900000041A000000C80D0A"));

    QCOMPARE(answers.seen.size(), 1);
    QCOMPARE(answers.seen[0].title, QStringLiteral("Attention"));
    QCOMPARE(answers.seen[0].text, QStringLiteral("Settings success!"));
    QCOMPARE(answers.seen[0].icon, QMessageBox::Information);
    // Saved before the confirmation, without waiting for teardown.
    QTRY_VERIFY(QFile::exists(QStringLiteral("config.ini")));
    // Values are stored as text under the field's object name, so an empty field must come back
    // empty and not as 0.
    QSettings file(QStringLiteral("config.ini"), QSettings::IniFormat);
    QCOMPARE(file.value("lineEdit_fps").toString(), fields[6]);
    QCOMPARE(file.value("lineEdit_voff").toString(), fields[2]);
}

void TestSettingsSet::sendRefusals_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("startCaption"); // "Stop": a picture is on the panel
    QTest::addColumn<QString>("fps");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    // The frame rate is valid in this row and the next, so the refusal can only come from the
    // state of the board or the output.
    QTest::newRow("no device") << false << "Start"
                               << "60"
                               << "error"
                               << "device not connected";
    QTest::newRow("output running") << true << "Stop"
                                    << "60"
                                    << "Attention"
                                    << "Operation prohibited during operation!";
    QTest::newRow("fps empty") << true << "Start"
                               << ""
                               << "error"
                               << "The frame rate must be a whole number from 1 to 60.";
    // The timing values are divided by the frame rate, so 0 has to be stopped before they are
    // worked out.
    QTest::newRow("fps 0") << true << "Start"
                           << "0"
                           << "error"
                           << "The frame rate must be a whole number from 1 to 60.";
    QTest::newRow("fps hand-edited negative") << true << "Start"
                                              << "-5"
                                              << "error"
                                              << "The frame rate must be a whole number from 1 to 60.";
}

void TestSettingsSet::sendRefusals()
{
    QFETCH(bool, open);
    QFETCH(QString, startCaption);
    QFETCH(QString, fps);
    QFETCH(QString, title);
    QFETCH(QString, text);

    Kelvane w;
    w.show();
    child<QWidget>(w, "widget_39")->show(); // not even the calibration may go out
    if (open)
        QVERIFY(openBoard(w));
    // Starting a flat gray picture brings the window into the running state, which needs the board
    // opened above.
    if (startCaption == QLatin1String("Stop")) {
        const QString path = QDir::current().filePath(QStringLiteral("on.jpg"));
        QVERIFY(writeFile(path, encode(cv::Mat(40, 40, CV_8UC1, cv::Scalar(90)), ".jpg")));
        choose(w, path);
        button(w, "startButton")->click();
    }
    // Guards the setup: had the picture not started, the row would go on to test a different
    // refusal.
    QCOMPARE(button(w, "startButton")->text(), startCaption);
    // Starting the picture may write to the board; those calls are dropped so that writes() below
    // shows what "Set" alone sent.
    m_backend->clearCalls();
    edit(w, "lineEdit_fps")->setText(fps);
    // What ./config.ini holds before "Set" (the picture's folder, once its choice is written).
    QCoreApplication::processEvents();
    // A missing file reads as empty, the same as an empty one, which is why its existence is
    // checked separately at the end.
    const auto stored = [] {
        QFile file(QStringLiteral("config.ini"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = stored();

    DialogAnswerer answers;
    // With a picture on, "Set" is disabled; the slot itself refuses too (Enter in a field reaches it).
    if (button(w, "sendButton")->isEnabled())
        button(w, "sendButton")->click();
    else
        w.sendValue2Device();
    QCOMPARE(answers.seen.size(), 1);
    QCOMPARE(answers.seen[0].title, title);
    QCOMPARE(answers.seen[0].text, text);
    QCOMPARE(writes(), QList<QByteArray>());
    QCoreApplication::processEvents(); // nor is a save queued for later
    QCOMPARE(stored(), before);
    // Choosing the picture is what creates the file. In the other rows it must still be absent, so
    // a refusal may not create it either.
    QCOMPARE(QFile::exists(QStringLiteral("config.ini")), startCaption == QLatin1String("Stop"));
}

// Values from a hand-edited ./config.ini are shown as stored, and "Set" holds them to the rules
// the fields hold typing to: a refusal names the field and its range, and nothing goes out.
void TestSettingsSet::storedValuesMeetTheRules_data()
{
    QTest::addColumn<QByteArray>("stored"); // lines of [General]
    // Compared with startsWith(), so a row may give just the beginning of the message.
    QTest::addColumn<QString>("refusal");   // empty: accepted
    QTest::addColumn<QByteArray>("voltagePrefix");
    QTest::addColumn<QByteArray>("timingStart");

    const QString badFps = QStringLiteral("The frame rate must be a whole number from 1 to 60.");
    // FF 02, then 00003840 = 14400 = 864000 / 60, then the first byte of the next value.
    const QByteArray at60 = hex("FF020000384000");
    QTest::newRow("Vdd 999") << QByteArray("lineEdit_vdd=999")
                             << "Vdd (V) holds \"999\": not a number from -10 to 10 V." << QByteArray()
                             << QByteArray();
    // 10.0 equals the upper limit and is still refused: the way a number is written counts, not
    // just its value.
    QTest::newRow("Vdd 10.0") << QByteArray("lineEdit_vdd=10.0") << "Vdd (V) holds \"10.0\"" << QByteArray()
                              << QByteArray();
    QTest::newRow("Von 40") << QByteArray("lineEdit_von=40")
                            << "Von (V) holds \"40\": not a number of any magnitude below 20 V."
                            << QByteArray() << QByteArray();
    QTest::newRow("Vss nan") << QByteArray("lineEdit_vss=nan") << "Vss (V) holds \"nan\"" << QByteArray()
                             << QByteArray();
    QTest::newRow("Vh inf") << QByteArray("lineEdit_grvh=inf") << "Vh (V) holds \"inf\"" << QByteArray()
                            << QByteArray();
    QTest::newRow("Vl -inf") << QByteArray("lineEdit_grvl=-inf") << "Vl (V) holds \"-inf\"" << QByteArray()
                             << QByteArray();
    // 1e1 is 10 and thus below 20 V, but the exponent form is refused.
    QTest::newRow("Voff exponent") << QByteArray("lineEdit_voff=1e1") << "Voff (V) holds \"1e1\""
                                   << QByteArray() << QByteArray();
    // 400 digits are beyond the range of a double; the message quotes the beginning and an
    // ellipsis instead of the whole text.
    QTest::newRow("Voff 400 digits") << "lineEdit_voff=" + QByteArray(400, '7')
                                     << "Voff (V) holds \"777777777777777777777777\u2026\"" << QByteArray()
                                     << QByteArray();
    // Unlike an empty field, which counts as 0 V further down, a minus without digits is refused.
    QTest::newRow("Vdd lone minus") << QByteArray("lineEdit_vdd=-") << "Vdd (V) holds \"-\"" << QByteArray()
                                    << QByteArray();
    QTest::newRow("FPS 1000") << QByteArray("lineEdit_fps=1000") << badFps << QByteArray() << QByteArray();
    QTest::newRow("FPS nan") << QByteArray("lineEdit_fps=nan") << badFps << QByteArray() << QByteArray();
    // Empty stands for 0 V in a voltage field, but it is no frame rate.
    QTest::newRow("FPS empty") << QByteArray("lineEdit_fps=") << badFps << QByteArray() << QByteArray();
    QTest::newRow("FPS 6.5") << QByteArray("lineEdit_fps=6.5") << badFps << QByteArray() << QByteArray();

    QTest::newRow("empty voltages are 0 V") << QByteArray("lineEdit_vdd=\nlineEdit_fps=60") << QString()
                                            << hex("FF017FFF7FFF7FFF7FFF7FFF7FFF7FFF") << at60;
    // No frame rate is stored here, so the expected timing also pins the 60 a window starts with.
    QTest::newRow("Voff -19.9 as the rule admits")
        << QByteArray("lineEdit_voff=-19.9\nlineEdit_von=19.9") << QString()
        << hex("FF017FFF7FFF00A3FF5B00A3FF5B") << at60;
    // 10 * 65535 / 40 = 16383.75 gives 3FFF. The leading zero is accepted: 864000 / 5 = 172800 =
    // 0002A300.
    QTest::newRow("Vdd -10, FPS 05") << QByteArray("lineEdit_vdd=-10\nlineEdit_fps=05") << QString()
                                     << hex("FF017FFF3FFF") << hex("FF020002A300");
}

void TestSettingsSet::storedValuesMeetTheRules()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, refusal);
    QFETCH(QByteArray, voltagePrefix);
    QFETCH(QByteArray, timingStart);
    // Written before the window is built, so that the window finds the values as it would at
    // program start.
    QVERIFY(writeFile(QStringLiteral("config.ini"), "[General]\n" + stored + "\n"));

    Kelvane w;
    w.show();
    // Shown as stored.
    const QByteArray firstLine = stored.split('\n').first();
    // The key doubles as the field's object name: "lineEdit_vdd=999" means that lineEdit_vdd must
    // show 999. A second stored line is not checked here.
    const QByteArray key = firstLine.left(firstLine.indexOf('='));
    QCOMPARE(edit(w, key.constData())->text(), QString::fromLatin1(firstLine.mid(key.size() + 1)));
    QVERIFY(openBoard(w));

    DialogAnswerer answers;
    button(w, "sendButton")->click();
    QCOMPARE(answers.seen.size(), 1);
    if (!refusal.isEmpty()) {
        QCOMPARE(answers.seen[0].title, QStringLiteral("error"));
        QCOMPARE(answers.seen[0].icon, QMessageBox::Critical);
        QVERIFY2(answers.seen[0].text.startsWith(refusal), qPrintable(answers.seen[0].text));
        QCOMPARE(writes(), QList<QByteArray>());
        return;
    }
    QCOMPARE(answers.seen[0].text, QStringLiteral("Settings success!"));
    const QList<QByteArray> sent = writes();
    // The calibration is not shown, so the voltages come first and the timing second.
    QCOMPARE(sent.size(), 2);
    // On failure the first 16 bytes are printed: FF 01 and the seven words.
    QVERIFY2(sent[0].startsWith(voltagePrefix), sent[0].left(16).toHex().constData());
    QVERIFY2(sent[1].startsWith(timingStart), sent[1].toHex().constData());
}

// ---- conveniences -------------------------------------------------------------------------

void TestSettingsSet::everyControlSaysWhatItSends()
{
    Kelvane w;
    // Names are collected rather than checked one by one, so that a failure lists every control
    // lacking a tip.
    QStringList without;
    for (QWidget *c : w.findChildren<QWidget *>()) {
        const bool control = qobject_cast<QAbstractButton *>(c) || qobject_cast<QLineEdit *>(c) ||
                             qobject_cast<QComboBox *>(c) || qobject_cast<QAbstractSpinBox *>(c);
        // The gamma row is never shown; the spin box's and combo box's inner parts share the tip.
        const bool inner = qobject_cast<QAbstractSpinBox *>(c->parentWidget()) ||
                           qobject_cast<QComboBox *>(c->parentWidget());
        if (control && !inner && !child<QWidget>(w, "gamma")->isAncestorOf(c) && c->toolTip().isEmpty())
            without << c->objectName();
    }
    QCOMPARE(without, QStringList());
    QVERIFY(button(w, "sendButton")->toolTip().contains("command 01"));
    // Counted from 0: Vss is word 0, Vdd 1, Voff 2 and 4, Von 3 and 5.
    QVERIFY(edit(w, "lineEdit_von")->toolTip().contains("words 3 and 5"));
}

void TestSettingsSet::enterInAFieldPressesSet()
{
    Kelvane w;
    w.show();
    QVERIFY(openBoard(w));
    edit(w, "lineEdit_vdd")->setText("2");
    {
        // Scoped so that this answerer is gone before the next one starts; otherwise both would
        // poll, and either could take a box.
        DialogAnswerer answers;
        QTest::keyClick(edit(w, "lineEdit_vdd"), Qt::Key_Return);
        QCOMPARE(answers.texts(), QStringList{"Settings success!"});
        QCOMPARE(writes().size(), 2);
    }
    // While "Set" is disabled, Enter does nothing either.
    m_backend->clearCalls();
    // This click brings about the disabled state; whatever it writes is cleared again before Enter
    // is tried.
    button(w, "pushButton_brightness")->click();
    m_backend->clearCalls();
    DialogAnswerer answers;
    // Key_Enter is the keypad's key, Key_Return above the main one, so both are covered.
    QTest::keyClick(edit(w, "lineEdit_fps"), Qt::Key_Enter);
    QVERIFY(answers.seen.isEmpty());
    QVERIFY(writes().isEmpty());
}

QTEST_MAIN(TestSettingsSet)
#include "tst_settings_set.moc"
