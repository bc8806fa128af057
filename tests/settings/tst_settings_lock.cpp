// The administrator lock of the main window: Ctrl+Alt+L with right, wrong and cancelled passwords,
// the calibration row it shows, and the throttle of wrong tries with a clock and across restarts.

#include "settings_fixture.h"

using namespace settingstest;

class TestSettingsLock : public SettingsFixture
{
    Q_OBJECT
  private slots:
    void adminLock_data();
    void adminLock();
    void unlockedRowSendsCalibrationUntilHidden();
    void throttleWaits_data();
    void throttleWaits();
    void throttleWithAClock();
    void wrongPasswordsAreThrottledAcrossRestarts();
};

// ---- administrator lock --------------------------------------------------------------------

void TestSettingsLock::adminLock_data()
{
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("configured");
    QTest::addColumn<std::optional<QString>>("answer"); // nullopt: cancel
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("unlocked");

    const int ctrlAlt = int(Qt::ControlModifier | Qt::AltModifier);
    const int ctrlAltShift = int(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    using Answer = std::optional<QString>;
    QTest::newRow("Ctrl+Alt+L right") << ctrlAlt << true << Answer(kPassword) << true << true;
    QTest::newRow("Ctrl+Alt+Shift+L right") << ctrlAltShift << true << Answer(kPassword) << true << true;
    QTest::newRow("Ctrl+Alt+L wrong") << ctrlAlt << true << Answer(QStringLiteral("482914")) << true << false;
    QTest::newRow("Ctrl+Alt+L cancelled") << ctrlAlt << true << Answer() << true << false;
    QTest::newRow("Ctrl+Alt+L right plus a space")
        << ctrlAlt << true << Answer(kPassword + QLatin1Char(' ')) << true << false;
    QTest::newRow("Ctrl+Shift+L") << int(Qt::ControlModifier | Qt::ShiftModifier) << true << Answer(kPassword)
                                  << false << false;
    QTest::newRow("Ctrl+Alt+K") << ctrlAlt << true << Answer(kPassword) << false << false;
}

void TestSettingsLock::adminLock()
{
    QFETCH(int, modifiers);
    QFETCH(bool, configured);
    QFETCH(std::optional<QString>, answer);
    QFETCH(bool, asked);
    QFETCH(bool, unlocked);
    if (!configured)
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, m_emptySystem.path());

    Kelvane w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    DialogAnswerer answers(answer);
    const Qt::Key key = QTest::currentDataTag() == QByteArray("Ctrl+Alt+K") ? Qt::Key_K : Qt::Key_L;
    QTest::keyClick(&w, key, Qt::KeyboardModifiers(modifiers));

    QCOMPARE(child<QWidget>(w, "widget_39")->isVisible(), unlocked);
    if (!asked) {
        QCOMPARE(answers.seen.size(), 0);
        return;
    }
    QVERIFY(answers.seen.size() >= 1);
    const SeenDialog &dialog = answers.seen[0];
    QCOMPARE(dialog.kind, QStringLiteral("input"));
    QCOMPARE(dialog.title, QStringLiteral("enter administrator password"));
    QCOMPARE(dialog.text, QStringLiteral("Please enter password:"));
    QCOMPARE(dialog.echo, QLineEdit::Password);
    if (unlocked) {
        QCOMPARE(answers.seen.size(), 1);
    } else {
        QCOMPARE(answers.seen.size(), 2);
        QCOMPARE(answers.seen[1].title, QStringLiteral("Error"));
        QCOMPARE(answers.seen[1].text, QStringLiteral("Password error!"));
        QCOMPARE(answers.seen[1].icon, QMessageBox::Warning);
    }
}

void TestSettingsLock::unlockedRowSendsCalibrationUntilHidden()
{
    Kelvane w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(openBoard(w));
    child<QDoubleSpinBox>(w, "doubleSpinBox_calib")->setValue(0.5);
    const Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
    {
        DialogAnswerer answers(kPassword);
        QTest::keyClick(&w, Qt::Key_L, ctrlAlt);
        QVERIFY(child<QWidget>(w, "widget_39")->isVisible());
        button(w, "sendButton")->click();
        QCOMPARE(answers.texts(), QStringList({"Please enter password:", "Settings success!"}));
    }
    QCOMPARE(writes().size(), 3);
    QCOMPARE(writes().first(), hex("FF0806660D0A"));
    m_backend->clearCalls();
    {
        // Visible row: hidden at once, no dialog.
        DialogAnswerer answers;
        QTest::keyClick(&w, Qt::Key_L, ctrlAlt);
        QVERIFY(child<QWidget>(w, "widget_39")->isHidden());
        button(w, "sendButton")->click();
        QCOMPARE(answers.texts(), QStringList{"Settings success!"});
    }
    QCOMPARE(writes().size(), 2);
    QCOMPARE(writes().first().size(), 1554);
}

void TestSettingsLock::throttleWaits_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("wait");
    for (const auto &[failures, wait] :
         {std::pair{0, 0}, {2, 0}, {3, 2}, {4, 4}, {5, 8}, {10, 256}, {11, 300}, {1000, 300}})
        QTest::addRow("%d wrong", failures) << failures << wait;
}

void TestSettingsLock::throttleWaits()
{
    QFETCH(int, failures);
    QFETCH(int, wait);
    QCOMPARE(AdminThrottle::waitAfter(failures).count(), qint64(wait));
}

void TestSettingsLock::throttleWithAClock()
{
    using namespace std::chrono;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("state/admin-lock.ini"));
    system_clock::time_point now = system_clock::now();
    AdminThrottle throttle(file, [&] { return now; });
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(throttle.waitLeft(), seconds(0));
        throttle.recordFailure();
    }
    QCOMPARE(throttle.waitLeft(), seconds(2));
    now += milliseconds(1500);
    QCOMPARE(throttle.waitLeft(), seconds(1));
    now += milliseconds(500);
    QCOMPARE(throttle.waitLeft(), seconds(0));
    throttle.recordFailure();
    QCOMPARE(throttle.waitLeft(), seconds(4));

    // A restart reads the same file.
    AdminThrottle restarted(file, [&] { return now; });
    QCOMPARE(restarted.failures(), 4);
    QCOMPARE(restarted.waitLeft(), seconds(4));
    // A clock set back never makes the wait longer than the wait itself.
    now -= hours(1);
    QCOMPARE(restarted.waitLeft(), seconds(4));
    now += hours(1) + seconds(4);
    QCOMPARE(restarted.waitLeft(), seconds(0));

    restarted.recordSuccess();
    QCOMPARE(throttle.failures(), 0);
    QCOMPARE(throttle.waitLeft(), seconds(0));
}

// Three wrong tries are free; the fourth has to wait, also after a restart, and nothing typed
// reaches the log.
void TestSettingsLock::wrongPasswordsAreThrottledAcrossRestarts()
{
    const QString wrong = QStringLiteral("111111");
    const Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
    {
        Kelvane w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        {
            DialogAnswerer cancel; // no try: not counted
            QTest::keyClick(&w, Qt::Key_L, ctrlAlt);
            QCOMPARE(cancel.texts(), QStringList({"Please enter password:", "Password error!"}));
        }
        for (int i = 0; i < 3; ++i) {
            DialogAnswerer answers(wrong);
            QTest::keyClick(&w, Qt::Key_L, ctrlAlt);
            QCOMPARE(answers.texts(), QStringList({"Please enter password:", "Password error!"}));
        }
        DialogAnswerer answers(kPassword);
        QTest::keyClick(&w, Qt::Key_L, ctrlAlt);
        QCOMPARE(answers.seen.size(), 1);
        QCOMPARE(answers.seen[0].kind, QStringLiteral("box"));
        QCOMPARE(answers.seen[0].title, QStringLiteral("Error"));
        QVERIFY2(answers.seen[0].text.startsWith("Too many wrong passwords. Try again in "),
                 qPrintable(answers.seen[0].text));
        QVERIFY(child<QWidget>(w, "widget_39")->isHidden());
    }
    {
        Kelvane w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        DialogAnswerer answers(kPassword);
        QTest::keyClick(&w, Qt::Key_L, ctrlAlt);
        QCOMPARE(answers.seen.size(), 1);
        QVERIFY(answers.seen[0].text.startsWith("Too many wrong passwords."));
    }
    const QStringList log = testsupport::logMessages();
    QCOMPARE(log.filter(QStringLiteral("Administrator password refused")).size(), 3);
    QVERIFY2(log.filter(QStringLiteral("3 wrong in a row); next try in 2 s")).size() == 1,
             qPrintable(log.join(QLatin1Char('\n'))));
    QCOMPARE(log.filter(QStringLiteral("not asked")).size(), 2);
    QVERIFY(log.filter(wrong).isEmpty());
    QVERIFY(log.filter(kPassword).isEmpty());

    // Once the wait is over the right password unlocks and clears the count.
    QTRY_VERIFY_WITH_TIMEOUT(AdminThrottle().waitLeft().count() == 0, 10000);
    Kelvane w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    DialogAnswerer answers(kPassword);
    QTest::keyClick(&w, Qt::Key_L, ctrlAlt);
    QVERIFY(child<QWidget>(w, "widget_39")->isVisible());
    QCOMPARE(AdminThrottle().failures(), 0);
}

QTEST_MAIN(TestSettingsLock)
#include "tst_settings_lock.moc"
