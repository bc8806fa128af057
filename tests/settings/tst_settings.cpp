// The main window's ./config.ini and the input rules of its fields, driven through the real
// window, port manager and log manager.

#include "settings_fixture.h"

using namespace settingstest;

class TestSettings : public SettingsFixture
{
    Q_OBJECT
  private slots:
    void configDefaults();
    void configRoundTrip();
    void handEditedConfig_data();
    void handEditedConfig();
    void unwritableConfig();
    void malformedConfigIsRewritten_data();
    void malformedConfigIsRewritten();
    void oversizedConfigIsLeftAlone();
    void inputRulePatterns();
    void inputRules_data();
    void inputRules();
};

// ---- settings store ------------------------------------------------------------------------

void TestSettings::configDefaults()
{
    {
        Kelvane w;
        for (const char *name : {"lineEdit_vdd", "lineEdit_vss", "lineEdit_von", "lineEdit_voff",
                                 "lineEdit_grvh", "lineEdit_grvl"})
            QCOMPARE(edit(w, name)->text(), QString());
        QCOMPARE(edit(w, "lineEdit_fps")->text(), QStringLiteral("60"));
        QCOMPARE(child<QDoubleSpinBox>(w, "doubleSpinBox_calib")->value(), 0.0);
        QVERIFY(child<QWidget>(w, "widget_39")->isHidden());
    }
    // Teardown writes all eight keys and the fit, top-level, whatever changed.
    QSettings file(QStringLiteral("config.ini"), QSettings::IniFormat);
    QStringList keys = file.childKeys();
    QStringList expected{"lineEdit_vdd",        "lineEdit_vss",  "lineEdit_von",
                         "lineEdit_voff",       "lineEdit_grvh", "lineEdit_grvl",
                         "doubleSpinBox_calib", "lineEdit_fps",  "comboBox_fit"};
    keys.sort();
    expected.sort();
    QCOMPARE(keys, expected);
    QCOMPARE(file.value("lineEdit_fps").toString(), QStringLiteral("60"));
    QCOMPARE(file.value("lineEdit_vdd").toString(), QString());
    QCOMPARE(file.value("doubleSpinBox_calib").toDouble(), 0.0);
    QCOMPARE(file.value("comboBox_fit").toString(), QStringLiteral("Stretch"));
    QVERIFY(QFile(QStringLiteral("config.ini")).open(QIODevice::ReadOnly));
}

void TestSettings::configRoundTrip()
{
    {
        Kelvane w;
        w.show();
        edit(w, "lineEdit_vdd")->setText("9.75");
        edit(w, "lineEdit_vss")->setText("-2");
        edit(w, "lineEdit_von")->setText("19.9");
        edit(w, "lineEdit_voff")->setText("-12");
        edit(w, "lineEdit_grvh")->setText("5");
        edit(w, "lineEdit_grvl")->setText("");
        edit(w, "lineEdit_fps")->setText("30");
        child<QDoubleSpinBox>(w, "doubleSpinBox_calib")->setValue(0.37);
        child<QWidget>(w, "widget_39")->show();
        // Closed without "Set": the edits are saved all the same.
    }
    Kelvane w;
    QCOMPARE(edit(w, "lineEdit_vdd")->text(), QStringLiteral("9.75"));
    QCOMPARE(edit(w, "lineEdit_vss")->text(), QStringLiteral("-2"));
    QCOMPARE(edit(w, "lineEdit_von")->text(), QStringLiteral("19.9"));
    QCOMPARE(edit(w, "lineEdit_voff")->text(), QStringLiteral("-12"));
    QCOMPARE(edit(w, "lineEdit_grvh")->text(), QStringLiteral("5"));
    QCOMPARE(edit(w, "lineEdit_grvl")->text(), QString());
    QCOMPARE(edit(w, "lineEdit_fps")->text(), QStringLiteral("30"));
    QCOMPARE(child<QDoubleSpinBox>(w, "doubleSpinBox_calib")->value(), 0.37);
    // Every run starts locked.
    QVERIFY(child<QWidget>(w, "widget_39")->isHidden());
}

void TestSettings::handEditedConfig_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("calib");

    QTest::newRow("fps out of rule") << QByteArray("[General]\nlineEdit_fps=75\n") << "lineEdit_fps"
                                     << "75" << 0.0;
    QTest::newRow("voltage out of rule")
        << QByteArray("[General]\nlineEdit_vdd=50\nlineEdit_von=-99.5\n") << "lineEdit_von"
        << "-99.5" << 0.0;
    QTest::newRow("comma read as a list") << QByteArray("[General]\nlineEdit_vdd=1,5\n") << "lineEdit_vdd"
                                          << "1,5" << 0.0;
    QTest::newRow("not a number") << QByteArray("[General]\nlineEdit_vss=abc\n") << "lineEdit_vss"
                                  << "abc" << 0.0;
    QTest::newRow("calib above range") << QByteArray("[General]\ndoubleSpinBox_calib=5\n") << "lineEdit_fps"
                                       << "60" << 1.0;
    QTest::newRow("calib below range") << QByteArray("[General]\ndoubleSpinBox_calib=-3\n") << "lineEdit_fps"
                                       << "60" << 0.0;
    QTest::newRow("calib rounded") << QByteArray("[General]\ndoubleSpinBox_calib=0.456\n") << "lineEdit_fps"
                                   << "60" << 0.46;
    QTest::newRow("calib garbage") << QByteArray("[General]\ndoubleSpinBox_calib=xyz\n") << "lineEdit_fps"
                                   << "60" << 0.0;
    QTest::newRow("calib nan") << QByteArray("[General]\ndoubleSpinBox_calib=nan\n") << "lineEdit_fps"
                               << "60" << 0.0;
    QTest::newRow("key in another group") << QByteArray("[Other]\nlineEdit_fps=30\n") << "lineEdit_fps"
                                          << "60" << 0.0;
    static const char noise[] = "\x00\xff\xfe[[[=\n==\x01\x02]\nlineEdit\n";
    QTest::newRow("binary noise") << QByteArray(noise, sizeof noise - 1) << "lineEdit_fps"
                                  << "60" << 0.0;
}

void TestSettings::handEditedConfig()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(double, calib);
    QVERIFY(writeFile(QStringLiteral("config.ini"), file));

    Kelvane w;
    QCOMPARE(edit(w, field.toLatin1().constData())->text(), text);
    QCOMPARE(child<QDoubleSpinBox>(w, "doubleSpinBox_calib")->value(), calib);
}

// A settings file that cannot be written: "Set" still sends, and says the values were not saved.
void TestSettings::unwritableConfig()
{
    QVERIFY(QDir().mkdir(QStringLiteral("config.ini")));
    {
        Kelvane w;
        QCOMPARE(edit(w, "lineEdit_fps")->text(), QStringLiteral("60"));
        QVERIFY(openBoard(w));
        edit(w, "lineEdit_vdd")->setText("2");
        DialogAnswerer answers;
        button(w, "sendButton")->click();
        QCOMPARE(answers.texts().size(), 1);
        QVERIFY(answers.texts().first().contains("could not be written"));
        QCOMPARE(writes().size(), 2);
    }
    QVERIFY(QFileInfo(QStringLiteral("config.ini")).isDir());
}

// A file the INI reader complains about still loads, and the first "Set" rewrites it cleanly: the
// complaint about the old syntax is no write failure.
void TestSettings::malformedConfigIsRewritten_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("vdd");
    QTest::newRow("UTF-8 byte-order mark") << QByteArray("\xEF\xBB\xBF[General]\nlineEdit_vdd=3\n") << "3";
    QTest::newRow("line without =") << QByteArray("[General]\nlineEdit_vdd=3\nstray words\n") << "3";
    QTest::newRow("unterminated section") << QByteArray("[General\nlineEdit_vdd=3\n") << "3";
}

void TestSettings::malformedConfigIsRewritten()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, vdd);
    QVERIFY(writeFile(QStringLiteral("config.ini"), file));
    {
        Kelvane w;
        QCOMPARE(edit(w, "lineEdit_vdd")->text(), vdd);
        QVERIFY(openBoard(w));
        for (const char *value : {"4", "5"}) {
            edit(w, "lineEdit_vdd")->setText(QLatin1String(value));
            DialogAnswerer answers;
            button(w, "sendButton")->click();
            QCOMPARE(answers.texts(), QStringList{"Settings success!"});
            QSettings reread(QStringLiteral("config.ini"), QSettings::IniFormat);
            QCOMPARE(reread.value("lineEdit_vdd").toString(), QLatin1String(value));
            QCOMPARE(reread.status(), QSettings::NoError);
        }
        QCOMPARE(writes().size(), 4);
    }
    QFile rewritten(QStringLiteral("config.ini"));
    QVERIFY(rewritten.open(QIODevice::ReadOnly));
    QVERIFY(rewritten.readAll().startsWith("[General]\n"));
}

// Over 1 MiB: refused at start with a message, the defaults are used, and the file stays as it was
// through "Set" and teardown.
void TestSettings::oversizedConfigIsLeftAlone()
{
    QByteArray big("[General]\nlineEdit_vdd=7\nlineEdit_fps=30\n");
    big += QByteArray(1024 * 1024, ';');
    QVERIFY(writeFile(QStringLiteral("config.ini"), big));
    {
        DialogAnswerer answers;
        Kelvane w;
        w.show();
        QTRY_COMPARE(answers.seen.size(), 1);
        QCOMPARE(answers.seen[0].title, QStringLiteral("error"));
        QVERIFY2(answers.seen[0].text.contains("larger than 1 MiB"), qPrintable(answers.seen[0].text));
        QCOMPARE(edit(w, "lineEdit_vdd")->text(), QString());
        QCOMPARE(edit(w, "lineEdit_fps")->text(), QStringLiteral("60"));

        QVERIFY(openBoard(w));
        edit(w, "lineEdit_vdd")->setText("2");
        button(w, "sendButton")->click();
        QCOMPARE(answers.seen.size(), 2);
        QVERIFY2(answers.seen[1].text.contains("was not written"), qPrintable(answers.seen[1].text));
        QCOMPARE(writes().size(), 2); // the board still gets its settings
    }
    QFile file(QStringLiteral("config.ini"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == big);
}

// ---- input rules ---------------------------------------------------------------------------

void TestSettings::inputRulePatterns()
{
    Kelvane w;
    const QString ruleA = QStringLiteral("^(-?(10|[0-9](\\.[0-9]*)?))$");
    const QString ruleB = QStringLiteral("^-?(15|([0-1]?[0-9](\\.[0-9]*)?))$");
    const QString ruleC = QStringLiteral("^(60|[0-5]?[0-9])$");
    const std::pair<const char *, QString> expected[] = {
        {"lineEdit_vdd", ruleA}, {"lineEdit_vss", ruleA},  {"lineEdit_grvh", ruleA}, {"lineEdit_grvl", ruleA},
        {"lineEdit_von", ruleB}, {"lineEdit_voff", ruleB}, {"lineEdit_fps", ruleC},
    };
    for (const auto &[name, pattern] : expected) {
        auto *v = qobject_cast<const QRegularExpressionValidator *>(edit(w, name)->validator());
        QVERIFY2(v, name);
        QCOMPARE(v->regularExpression().pattern(), pattern);
        QCOMPARE(v->parent(), static_cast<QObject *>(&w));
    }
    // One validator per rule, shared.
    QCOMPARE(edit(w, "lineEdit_vdd")->validator(), edit(w, "lineEdit_grvl")->validator());
    QCOMPARE(edit(w, "lineEdit_von")->validator(), edit(w, "lineEdit_voff")->validator());
}

void TestSettings::inputRules_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");

    QTest::newRow("A 9.75") << "lineEdit_vdd"
                            << "9.75"
                            << "9.75";
    QTest::newRow("A point after 10") << "lineEdit_vdd"
                                      << "10.5"
                                      << "10";
    QTest::newRow("A -10") << "lineEdit_vss"
                           << "-10"
                           << "-10";
    QTest::newRow("A -0") << "lineEdit_grvh"
                          << "-0"
                          << "-0";
    QTest::newRow("A lone minus") << "lineEdit_grvl"
                                  << "-"
                                  << "-";
    QTest::newRow("A trailing point") << "lineEdit_vdd"
                                      << "9."
                                      << "9.";
    QTest::newRow("A 11") << "lineEdit_vdd"
                          << "11"
                          << "1";
    QTest::newRow("A letters") << "lineEdit_vdd"
                               << "x2y"
                               << "2";
    QTest::newRow("B 19.9") << "lineEdit_von"
                            << "19.9"
                            << "19.9";
    QTest::newRow("B 20") << "lineEdit_von"
                          << "20"
                          << "2";
    QTest::newRow("B -17") << "lineEdit_voff"
                           << "-17"
                           << "-17";
    QTest::newRow("B 15.5") << "lineEdit_voff"
                            << "15.5"
                            << "15.5";
    QTest::newRow("C 0") << "lineEdit_fps"
                         << "0"
                         << "0";
    QTest::newRow("C 05") << "lineEdit_fps"
                          << "05"
                          << "05";
    QTest::newRow("C 60") << "lineEdit_fps"
                          << "60"
                          << "60";
    QTest::newRow("C 61") << "lineEdit_fps"
                          << "61"
                          << "6";
    QTest::newRow("C 6.5") << "lineEdit_fps"
                           << "6.5"
                           << "6";
    QTest::newRow("C sign") << "lineEdit_fps"
                            << "-5"
                            << "5";
    QTest::newRow("C 123") << "lineEdit_fps"
                           << "123"
                           << "12";
}

void TestSettings::inputRules()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    Kelvane w;
    QLineEdit *e = edit(w, field.toLatin1().constData());
    e->clear();
    QTest::keyClicks(e, typed);
    QCOMPARE(e->text(), shown);
}

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
