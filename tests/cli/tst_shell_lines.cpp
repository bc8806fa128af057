// vexora-cli shell against an emulated board, fed as a careless or dying script would: the
// password line in the same write as its command, a last line without its line end, over-long
// lines, the interrupt while the password is awaited, an unknown command with quotes in it; and a
// log that cannot be written (a full disk), which is said once and shown in "status"; the board
// unplugged while a still is held, which is noticed at once; a board lost and back again, which the
// shell opens again and says so.

#include "admin_password.h"
#include "emulator_process.h"
#include "folders.h"
#include "pattern.h"
#include "render.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kCliTimeout = 30s;
const QString kSerial = QStringLiteral("SHELL1");
const QByteArray kPassword = "314159";
const QByteArray kSend = "send --vdd 2 --vss -2 --von 12 --voff -12 --vh 5 --vl 0 --fps 60";

} // namespace

class TestShellLines : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void wholeLinesOnly_data();
    void wholeLinesOnly();
    void interruptWhileThePasswordIsAwaited();
    void logThatCannotBeWritten_data();
    void logThatCannotBeWritten();
    void boardUnpluggedWhileHeld_data();
    void boardUnpluggedWhileHeld();
    void boardBackAfterLoss_data();
    void boardBackAfterLoss();

  private:
    testsupport::RuntimeFolder m_runtime;
    testsupport::WorkFolder m_work;
    QTemporaryDir m_system;
    QTemporaryDir m_userData;
    std::unique_ptr<testsupport::EmulatorProcess> m_board;
};

void TestShellLines::initTestCase()
{
    QVERIFY(m_runtime.install());
    QVERIFY(m_system.isValid() && m_userData.isValid());
    qputenv("XDG_CONFIG_DIRS", m_system.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", m_userData.path().toLocal8Bit());
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, m_system.path());
    QCOMPARE(AdminPassword::store(QString::fromLatin1(kPassword)), AdminPassword::StoreResult::Stored);
}

void TestShellLines::init()
{
    QVERIFY(m_work.enter());
    m_board = std::make_unique<testsupport::Emulator>();
    QVERIFY(m_board->startBoard(kSerial));
}

void TestShellLines::cleanup()
{
    m_board.reset();
    m_work.leave();
}

void TestShellLines::wholeLinesOnly_data()
{
    QTest::addColumn<QByteArray>("input");    // written at once, then standard input ends
    QTest::addColumn<QStringList>("answers"); // what each answer line holds, in order

    const QByteArray seq =
        "{\"steps\": [{\"settings\": {\"vdd\": 2, \"vss\": -2, \"von\": 12, \"voff\": -12, "
        "\"vh\": 5, \"vl\": 0, \"fps\": 60, \"calib\": 0.5}}]}";
    QTest::newRow("send's password in the same write")
        << kSend + " --calib 0.5\n" + kPassword + "\nstatus\n"
        << QStringList{"{\"ok\":true,\"packets\":", "{\"ok\":true"};
    QTest::newRow("run's password in the same write")
        << "run calib.json\n" + kPassword + "\nstatus\n" + QByteArray("#") + seq
        << QStringList{"{\"ok\":true", "{\"ok\":true"};
    QTest::newRow("last line without its line end")
        << QByteArray("status\nshow pattern gray:12")
        << QStringList{"\"output\":\"idle\"", "{\"ok\":false,\"error\":\"the last line has no line end"};
    QTest::newRow("a blank or comment last line is no command")
        << QByteArray("status\n# done") << QStringList{"{\"ok\":true"};
    // Blanks separate words: cut or not, the command would have run.
    QTest::newRow("line over 64 KiB")
        << "show pattern gray:12 " + QByteArray(70 * 1024, ' ') + "\nstatus\n"
        << QStringList{"{\"ok\":false,\"error\":\"the line is longer than 64 KiB and was not run\"",
                       "\"output\":\"idle\""};
    QTest::newRow("comment over 1 MiB with a command in its tail")
        << "# " + QByteArray(3 * 1024 * 1024, '#') + "show pattern gray:77\nstatus\n"
        << QStringList{"{\"ok\":false,\"error\":\"the line is longer than 64 KiB", "\"output\":\"idle\""};
    QTest::newRow("over-long last line without its line end")
        << "status\nshow pattern gray:12" + QByteArray(100 * 1024, ' ')
        << QStringList{"{\"ok\":true", "longer than 64 KiB"};
    QTest::newRow("unknown command keeps its quotes")
        << QByteArray("\"bl\\\"ink\" now\n")
        << QStringList{"unknown command \\\"bl\\\\\\\"ink\\\" (help lists them)"};
}

void TestShellLines::wholeLinesOnly()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, answers);
    if (input.startsWith("run ")) {
        QFile file(m_work.filePath(QStringLiteral("calib.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(input.mid(input.indexOf('#') + 1));
        input.truncate(input.indexOf('#'));
    }

    QProcess shell;
    shell.setWorkingDirectory(m_work.path());
    shell.start(QStringLiteral(VEXORA_CLI_PATH), {"shell", "--serial", kSerial});
    QVERIFY(shell.waitForStarted());
    shell.write(input);
    shell.closeWriteChannel();
    QVERIFY2(shell.waitForFinished(int(kCliTimeout.count())), "the shell did not answer");
    QCOMPARE(shell.exitCode(), 0);
    const QList<QByteArray> got = shell.readAllStandardOutput().split('\n').mid(0, answers.size() + 1);
    QCOMPARE(got.size(), answers.size() + 1); // and nothing after the last answer
    QVERIFY(got.last().isEmpty());
    for (int i = 0; i < answers.size(); ++i)
        QVERIFY2(got[i].contains(answers[i].toUtf8()), got[i].left(300).constData());
}

// A session ended by SIGTERM while it waits for the password says so, not that input ended.
void TestShellLines::interruptWhileThePasswordIsAwaited()
{
    QProcess shell;
    shell.setWorkingDirectory(m_work.path());
    shell.start(QStringLiteral(VEXORA_CLI_PATH), {"shell", "--serial", kSerial});
    QVERIFY(shell.waitForStarted());
    shell.write("status\n" + kSend + " --calib 0.5\n");
    QTRY_VERIFY_WITH_TIMEOUT(shell.canReadLine(), int(kCliTimeout.count())); // status answered
    QTest::qWait(200); // the send is read and waits for its password
    ::kill(pid_t(shell.processId()), SIGTERM);
    QVERIFY(shell.waitForFinished(int(kCliTimeout.count())));
    const QList<QByteArray> lines = shell.readAllStandardOutput().split('\n');
    QVERIFY(lines.size() >= 2);
    QVERIFY2(lines[1].startsWith("{\"ok\":false") && lines[1].contains("the session was interrupted") &&
                 !lines[1].contains("standard input ended"),
             lines[1].constData());
}

void TestShellLines::logThatCannotBeWritten_data()
{
    QTest::addColumn<bool>("shell");
    QTest::newRow("a verb") << false;
    QTest::newRow("the shell") << true;
}

void TestShellLines::logThatCannotBeWritten()
{
    QFETCH(bool, shell);
    QVERIFY(QDir(m_work.path()).mkdir(QStringLiteral("Logs")));
    const QString day = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    QVERIFY(
        QFile::link(QStringLiteral("/dev/full"), m_work.filePath(QStringLiteral("Logs/Log%1.txt").arg(day))));

    QProcess cli;
    cli.setWorkingDirectory(m_work.path());
    if (shell) {
        cli.start(QStringLiteral(VEXORA_CLI_PATH), {"shell", "--serial", kSerial});
        QVERIFY(cli.waitForStarted());
        cli.write("show white\n");
        QTRY_VERIFY_WITH_TIMEOUT(cli.canReadLine(), int(kCliTimeout.count()));
        // The log is written behind the answers: the failure shows once the lines reach the disk.
        QTRY_VERIFY_WITH_TIMEOUT(
            (cli.write("status\n"), cli.waitForReadyRead(5000),
             cli.readAllStandardOutput().contains("\"log\":\"Log file could not be written")),
            int(kCliTimeout.count()));
        cli.closeWriteChannel();
    } else {
        cli.start(QStringLiteral(VEXORA_CLI_PATH),
                  {"show", "--serial", kSerial, "white", "--seconds", "0.2"});
    }
    QVERIFY(cli.waitForFinished(int(kCliTimeout.count())));
    QCOMPARE(cli.exitCode(), 0); // the board got its frames
    const QByteArray err = cli.readAllStandardError();
    QCOMPARE(err.count("vexora-cli: Log file could not be written"), 1);
}

void TestShellLines::boardUnpluggedWhileHeld_data()
{
    QTest::addColumn<bool>("shell");
    QTest::newRow("show --seconds") << false;
    QTest::newRow("the shell") << true;
}

void TestShellLines::boardUnpluggedWhileHeld()
{
    QFETCH(bool, shell);
    QProcess cli;
    cli.setWorkingDirectory(m_work.path());
    if (shell) {
        cli.start(QStringLiteral(VEXORA_CLI_PATH), {"shell", "--serial", kSerial});
        QVERIFY(cli.waitForStarted());
        cli.write("events on\nshow white\n");
        QByteArray shown;
        QTRY_VERIFY2_WITH_TIMEOUT((shown += cli.readAllStandardOutput()).contains("\"showing\""),
                                  (shown + cli.readAllStandardError()).constData(), int(kCliTimeout.count()));
    } else {
        // Held far longer than the test waits: only the removal can end it.
        cli.start(QStringLiteral(VEXORA_CLI_PATH),
                  {"show", "--serial", kSerial, "white", "--seconds", "600"});
        QVERIFY(cli.waitForStarted());
        // Unplugged only once the still is on the panel, however slow the start.
        QTRY_VERIFY2_WITH_TIMEOUT(m_board->output().contains(" 04 259204 ok crc32="),
                                  cli.readAllStandardError().constData(), int(kCliTimeout.count()));
    }
    QCOMPARE(m_board->stop(), 0); // the board's socket goes, as an unplugged board's device does
    if (shell) {
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains("\"event\":\"board-lost\""),
                                 int(kCliTimeout.count()));
        cli.write("status\n");
        QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains("\"open\":false"),
                                 int(kCliTimeout.count()));
        cli.closeWriteChannel();
        QVERIFY(cli.waitForFinished(int(kCliTimeout.count())));
    } else {
        QVERIFY2(cli.waitForFinished(int(kCliTimeout.count())), "the held still did not end");
        QCOMPARE(cli.exitCode(), 6);
        QVERIFY2(cli.readAllStandardError().contains("unplugged"), "the loss is not said");
    }
}

void TestShellLines::boardBackAfterLoss_data()
{
    QTest::addColumn<bool>("killed"); // SIGKILL leaves its socket and lock file behind; SIGTERM does not
    QTest::newRow("killed and started again") << true;
    QTest::newRow("stopped and started again") << false;
}

// The shell holds its board as long as it runs: the same serial arriving again is opened again
// (board-back, after board-lost), and the next command reaches the new board; another board's
// arrival meanwhile is left alone.
void TestShellLines::boardBackAfterLoss()
{
    QFETCH(bool, killed);
    QProcess cli;
    cli.setWorkingDirectory(m_work.path());
    cli.start(QStringLiteral(VEXORA_CLI_PATH), {"shell", "--serial", kSerial});
    QVERIFY(cli.waitForStarted());
    QList<QJsonObject> lines; // every answer and event so far
    QByteArray pending;
    auto readLines = [&] {
        pending += cli.readAllStandardOutput();
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1))
            lines << QJsonDocument::fromJson(pending.left(end)).object();
    };
    auto eventAt = [&](const char *name) {
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines[i].value(QStringLiteral("event")).toString() == QLatin1String(name))
                return i;
        return qsizetype(-1);
    };
    auto answers = [&] {
        return std::count_if(lines.begin(), lines.end(),
                             [](const QJsonObject &o) { return o.contains(QStringLiteral("ok")); });
    };
    const int timeout = int(kCliTimeout.count());
    cli.write("events on\nshow pattern gray:50\n");
    QTRY_VERIFY_WITH_TIMEOUT((readLines(), answers() == 2), timeout);

    if (killed)
        m_board->kill();
    else
        QCOMPARE(m_board->stop(), 0);
    QTRY_VERIFY2_WITH_TIMEOUT((readLines(), eventAt("board-lost") >= 0),
                              cli.readAllStandardError().constData(), timeout);
    // Another board arrives first: not the shell's.
    testsupport::EmulatorProcess other(QStringLiteral(VEXORA_EMULATOR_PATH));
    QVERIFY(other.startBoard(QStringLiteral("SHELL2")));
    auto back = std::make_unique<testsupport::EmulatorProcess>(QStringLiteral(VEXORA_EMULATOR_PATH));
    QVERIFY(back->startBoard(kSerial));
    QTRY_VERIFY2_WITH_TIMEOUT((readLines(), eventAt("board-back") >= 0),
                              cli.readAllStandardError().constData(), timeout);
    const QJsonObject event = lines[eventAt("board-back")];
    QCOMPARE(event.value(QStringLiteral("board")).toString(), kSerial);
    QVERIFY(event.value(QStringLiteral("away_ms")).toInteger() > 0);
    QVERIFY(eventAt("board-lost") < eventAt("board-back"));

    cli.write("status\nshow pattern gray:77\n");
    QTRY_VERIFY_WITH_TIMEOUT((readLines(), answers() == 4), timeout);
    QList<QJsonObject> replies;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(replies),
                 [](const QJsonObject &o) { return o.contains(QStringLiteral("ok")); });
    QCOMPARE(replies[2].value(QStringLiteral("open")).toBool(), true);
    QVERIFY2(replies[3].value(QStringLiteral("ok")).toBool(),
             qPrintable(replies[3].value("error").toString()));
    cli.closeWriteChannel();
    QVERIFY(cli.waitForFinished(timeout));
    QCOMPARE(cli.exitCode(), 0);

    // The board that came back got the mark of the open again, then the new still; the other
    // board was never touched.
    QCOMPARE(back->stop(), 0);
    QCOMPARE(other.stop(), 0);
    QList<QByteArray> commands;
    for (const QByteArray &line : back->lines())
        commands << line.split(' ').value(1);
    QCOMPARE(commands, (QList<QByteArray>{"fe", "aa", "04", "fd", "fe"}));
    QVERIFY(other.lines().isEmpty());
    QVERIFY(back->lines().at(2).endsWith(
        "crc32=" +
        Patterns::checksumText(Patterns::frameChecksum(Patterns::render(*Patterns::parse("gray:77").pattern)))
            .toLatin1()));
}

QTEST_GUILESS_MAIN(TestShellLines)
#include "tst_shell_lines.moc"
