// vexora-cli send and run with the window's settings profiles: the profile fills the options not
// given, its limits refuse a value outside them (status 2, nothing sent) unless --force. A board
// that is not there (status 3) shows that the request got past every check.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray kProfile = "[values]\nlineEdit_vdd=2\nlineEdit_vss=-2\nlineEdit_von=10\nlineEdit_voff=-10\n"
                            "lineEdit_grvh=5\nlineEdit_grvl=0\nlineEdit_fps=60\n"
                            "[limits]\nlineEdit_von.max=12\nlineEdit_fps.min=30\n";

const char *const kSequence =
    R"({"steps": [{"settings": {"vdd": 2, "vss": -2, "von": %1, "voff": -12, "vh": 5,
                                   "vl": 0, "fps": 60}}, {"pattern": "gray:128", "seconds": 1}]})";

} // namespace

class TestCliProfiles : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void limits_data();
    void limits();

  private:
    QTemporaryDir m_work;
    QTemporaryDir m_runtime;
};

void TestCliProfiles::initTestCase()
{
    QVERIFY(m_work.isValid() && m_runtime.isValid());
    QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile profile(m_work.filePath(QStringLiteral("bench.profile.ini")));
    QVERIFY(profile.open(QIODevice::WriteOnly));
    profile.write(kProfile);
    for (const char *von : {"11", "14"}) {
        QFile sequence(m_work.filePath(QStringLiteral("von%1.json").arg(QLatin1String(von))));
        QVERIFY(sequence.open(QIODevice::WriteOnly));
        sequence.write(QString::fromLatin1(kSequence).arg(QLatin1String(von)).toUtf8());
    }
}

void TestCliProfiles::limits_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said"); // a part of standard error

    const QStringList send{"send", "--serial", "NOBOARD", "--profile", "bench"};
    const QStringList run{"run", "--serial", "NOBOARD", "--profile", "bench"};
    QTest::newRow("send: all from the profile") << send << 3 << "";
    QTest::newRow("send: an option inside") << send + QStringList{"--von", "12"} << 3 << "";
    QTest::newRow("send: above the limit")
        << send + QStringList{"--von", "14"} << 2
        << "Von 14 V is above the limit of profile \"bench\" (at most 12 V); nothing was sent";
    QTest::newRow("send: below the limit")
        << send + QStringList{"--fps", "20"} << 2
        << "FPS 20 fps is below the limit of profile \"bench\" (at least 30 fps)";
    QTest::newRow("send: forced") << send + QStringList{"--von", "14", "--force"} << 3 << "";
    QTest::newRow("send: the input rule still holds")
        << send + QStringList{"--von", "25", "--force"} << 2 << "--von";
    QTest::newRow("send: no such profile") << QStringList{"send", "--serial", "NOBOARD", "--profile", "night"}
                                           << 2 << "There is no profile \"night\"";
    QTest::newRow("send: a name that is a path")
        << QStringList{"send", "--serial", "NOBOARD", "--profile", "../bench"} << 2
        << "--profile: A profile name";
    QTest::newRow("send: --force alone")
        << QStringList{"send",   "--serial", "NOBOARD", "--vdd", "2",    "--vss", "-2",    "--von", "12",
                       "--voff", "-12",      "--vh",    "5",     "--vl", "0",     "--fps", "60",    "--force"}
        << 2 << "--force goes with --profile NAME";
    QTest::newRow("run: inside") << run + QStringList{"von11.json"} << 3 << "";
    QTest::newRow("run: a step above")
        << run + QStringList{"von14.json"} << 2
        << "step 1 (settings): Von 14 V is above the limit of profile \"bench\" (at most 12 V)";
    QTest::newRow("run: forced") << run + QStringList{"von14.json", "--force"} << 3 << "";
    QTest::newRow("run: without a profile")
        << QStringList{"run", "--serial", "NOBOARD", "von14.json"} << 3 << "";
}

void TestCliProfiles::limits()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, said);

    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    cli.setProcessEnvironment(env);
    cli.setWorkingDirectory(m_work.path());
    cli.start(QStringLiteral(VEXORA_CLI_PATH), args);
    QVERIFY(cli.waitForStarted());
    cli.closeWriteChannel();
    QVERIFY(cli.waitForFinished(30000));
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    QVERIFY2(cli.exitCode() == code, qPrintable(QStringLiteral("%1: %2").arg(cli.exitCode()).arg(err)));
    QVERIFY2(err.contains(said), qPrintable(err));
}

QTEST_GUILESS_MAIN(TestCliProfiles)
#include "tst_cli_profiles.moc"
