// vexora-cli with no administrator password set: --calib says so and how to set one, reads no
// password, counts no wrong try and sends nothing.

#include "admin_throttle.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

class TestCliAdmin : public QObject
{
    Q_OBJECT
  private slots:
    void calibWithoutPassword();
};

void TestCliAdmin::calibWithoutPassword()
{
    QTemporaryDir system;
    QTemporaryDir userData;
    QTemporaryDir runtime;
    QVERIFY(system.isValid() && userData.isValid() && runtime.isValid());
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), system.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), userData.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());

    for (int run = 0; run < 4; ++run) {
        QProcess cli;
        cli.setProcessEnvironment(env);
        cli.start(QStringLiteral(VEXORA_CLI_PATH),
                  {"send", "--serial", "NOBOARD", "--calib", "0.5", "--vdd", "2", "--vss", "-2", "--von",
                   "12", "--voff", "-12", "--vh", "5", "--vl", "0", "--fps", "60"});
        QVERIFY(cli.waitForStarted());
        // Anything typed would be a try; none is read.
        cli.write("000000\n");
        cli.closeWriteChannel();
        QVERIFY(cli.waitForFinished(30000));
        const QByteArray err = cli.readAllStandardError();
        QCOMPARE(cli.exitCode(), 9);
        QVERIFY2(err.contains(AdminThrottleText::kNoPassword), err.constData());
        QVERIFY(!err.contains("Password error!"));
        QVERIFY(!err.contains("Too many"));
    }
    qputenv("XDG_DATA_HOME", userData.path().toLocal8Bit());
    QCOMPARE(AdminThrottle().failures(), 0);
}

QTEST_GUILESS_MAIN(TestCliAdmin)
#include "tst_cli_admin.moc"
