/*
 * Runs the log manager in a fresh temporary folder and checks what it leaves on disk. The tests
 * reach the log through the current directory, so the folder is switched before a logger exists
 * and switched back after it is gone. A typical test creates the instance, adds messages, destroys
 * it and then reads the file back into stamped lines; destroying comes first because the last
 * messages and the closing line are in the file only after that. Tests that look at a running
 * logger poll instead, since writing happens apart from the call that adds a line. The retention
 * tests need no instance and pass in their own idea of the present time.
 */
#include "log_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

// Holds no capture group of its own: the patterns built from it wrap it in parentheses and count
// groups by number. It checks digits and separators, not whether the date exists.
const QString kStamp = QStringLiteral(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");

// One parsed log line; the stamp is good to the second, as the written form has no fraction.
struct Line
{
    QDateTime stamp;
    QString message;
};

// The one day file the runs of a test wrote; the test fails if there is not exactly one.
QByteArray readLogFile()
{
    const QStringList names = QDir(LogManager::folderPath()).entryList({"Log*.txt"}, QDir::Files);
    if (names.size() != 1) {
        // The empty result makes parseLines return an empty list, so a polling caller simply tries
        // again.
        qWarning() << "expected one log file, found" << names;
        return {};
    }
    QFile file(LogManager::folderPath() + '/' + names.first());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Splits a log of single-line messages; a line not in the stamp/separator form gives an empty list.
QList<Line> parseLines(const QByteArray &bytes)
{
    static const QRegularExpression lineForm("^(" + kStamp + ")   >>   (.*)$");
    QList<Line> lines;
    // A last line without its line feed may still be in the middle of being written, so the whole
    // text counts as unreadable for now. An empty file ends here too.
    if (!bytes.endsWith('\n'))
        return {};
    // Without the final line feed, "a\nb\n" splits into two lines; with it there would be a third,
    // empty one that fails the pattern.
    const QString text = QString::fromUtf8(bytes.chopped(1));
    for (const QString &raw : text.split('\n')) {
        const QRegularExpressionMatch m = lineForm.match(raw);
        if (!m.hasMatch())
            return {};
        lines.append({QDateTime::fromString(m.captured(1), LogNames::kTimeFormat), m.captured(2)});
    }
    return lines;
}

// The stamp the retention rule reads for a file.
QDateTime ageStamp(const QString &path)
{
    // Not every file system keeps a creation time, so an invalid one falls back to the
    // modification time.
    const QFileInfo info(path);
    const QDateTime birth = info.fileTime(QFileDevice::FileBirthTime);
    return birth.isValid() ? birth : info.fileTime(QFileDevice::FileModificationTime);
}

bool touch(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
}

} // namespace

// QtTest calls init and cleanup around each test and each data row, so no row sees the files or
// the logger of another.
class LogManagerTest : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void lineFormat_data();
    void lineFormat();
    void retentionAge_data();
    void retentionAge();
    void modificationTimeStandsInOnlyWithoutBirthTime();
    void missingFolderIsCreated();
    void burstFromTwoThreadsWrittenCompleteAndInOrder();
    void messagesQueuedBeforeDestroyAreDrained();
    void lineThatWaitsForTheNextIsStillWritten();
    void twoRunsAppendToOneFile();
    void unopenableFileDoesNotStopTheProgram();
    void fullDiskIsReported();

  private:
    // Keeps thousands of echoed messages out of the test output. A test that expects an echo
    // through ignoreMessage must not call this before the echo has come, as the filter would
    // swallow it.
    void quietEcho() { QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previousDir;
};

void LogManagerTest::init()
{
    m_previousDir = QDir::currentPath();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

void LogManagerTest::cleanup()
{
    // Reached after a failed check as well, when a logger may still be running, so it is stopped
    // before its folder goes away. After tests that destroyed it themselves or never made one,
    // this call finds nothing to destroy.
    LogManager::destroyInstance();
    QLoggingCategory::setFilterRules(QString());
    // Leave the temporary folder before the reset below deletes it.
    QDir::setCurrent(m_previousDir);
    m_dir.reset();
}

void LogManagerTest::lineFormat_data()
{
    QTest::addColumn<QString>("message");
    QTest::newRow("plain") << QStringLiteral("FT_Write ok 0x01");
    QTest::newRow("empty") << QString();
    // The break is written as it is, so this message covers two lines of the file. parseLines
    // would reject the second, unstamped one, which is why lineFormat matches the whole text with
    // one pattern.
    QTest::newRow("line feed") << QStringLiteral("first\nsecond");
    QTest::newRow("non-ASCII") << QStringLiteral("串口初始化");
}

void LogManagerTest::lineFormat()
{
    QFETCH(QString, message);
    QVERIFY(!QDir(LogManager::folderPath()).exists());

    // The writer echoes the bare message; an echo that never comes fails the test.
    QTest::ignoreMessage(QtDebugMsg, message.toUtf8().constData());
    // Stamps lose their fraction: a message added at 12:00:05.700 reads back as 12:00:05.000,
    // earlier than the true start. One second of slack absorbs that; the file name check adds it
    // back to get the real day.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1000);
    LogManager::createInstance();
    LogManager::instance()->addLog(message);
    LogManager::destroyInstance();
    const QDateTime after = QDateTime::currentDateTime();

    // Spelled out here rather than through the constants, so a wrong piece shows.
    const QStringList names = QDir(QDir::currentPath() + "/Logs").entryList(QDir::Files);
    QCOMPARE(names.size(), 1);
    // Two names are accepted because midnight may pass between the two clock readings.
    QVERIFY2(names.first() == "Log" + before.addMSecs(1000).toString("yyyyMMdd") + ".txt" ||
                 names.first() == "Log" + after.toString("yyyyMMdd") + ".txt",
             qPrintable(names.first()));
    const QByteArray bytes = readLogFile();
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    QVERIFY(!bytes.contains('\r'));
    // Bytes that are not valid UTF-8 would decode to replacement characters and encode back
    // differently.
    QCOMPARE(QString::fromUtf8(bytes).toUtf8(), bytes);

    // The opening line, the message and the closing line, with nothing before or after: \z, unlike
    // $, does not tolerate an extra line feed at the end. Group 2 is the stamp of the message.
    // Escaping keeps characters of the message from acting as pattern syntax.
    const QRegularExpression whole("^(" + kStamp + ")   >>   " + QString(LogNames::kThreadStarted) + "\n(" +
                                   kStamp + ")   >>   " + QRegularExpression::escape(message) + "\n(" +
                                   kStamp + ")   >>   " + QString(LogNames::kThreadFinished) + "\n\\z");
    const QRegularExpressionMatch m = whole.match(QString::fromUtf8(bytes));
    QVERIFY2(m.hasMatch(), bytes.constData());
    const QDateTime written = QDateTime::fromString(m.captured(2), LogNames::kTimeFormat);
    QVERIFY(written >= before && written <= after);
}

// Age counts in calendar days, not in spans of 24 hours. A file stamped 1 January 10:00 is kept at
// 23:59:59 on the 4th and deleted at 00:00:00 on the 5th, though it is then just 3 days and 14
// hours old.
void LogManagerTest::retentionAge_data()
{
    // "now" as days and clock time after the date of the file's stamp.
    QTest::addColumn<int>("days");
    QTest::addColumn<QTime>("clock");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("same day") << 0 << QTime(23, 59, 59) << false;
    QTest::newRow("3 days, late evening") << 3 << QTime(23, 59, 59) << false;
    QTest::newRow("4 days, just after midnight") << 4 << QTime(0, 0, 0) << true;
    QTest::newRow("4 days") << 4 << QTime(12, 0) << true;
    QTest::newRow("a year") << 365 << QTime(12, 0) << true;
}

// Moves "now" rather than the files' times, since a creation time can't be set at will.
void LogManagerTest::retentionAge()
{
    QFETCH(int, days);
    QFETCH(QTime, clock);
    QFETCH(bool, deleted);

    const QString dir = LogManager::folderPath();
    QVERIFY(QDir().mkpath(dir + "/sub"));
    // The year 2000 in the name is deliberate: the file survives the "same day" row, so the age
    // comes from its file times and not from its name.
    const QString log = dir + "/Log20000101.txt";
    const QString other = dir + "/notes.dat";
    const QString hidden = dir + "/.hidden";
    const QString nested = dir + "/sub/Log20000102.txt";
    for (const QString &path : {log, other, hidden, nested})
        QVERIFY(touch(path));

    const QDateTime stamp = ageStamp(log);
    QVERIFY(stamp.isValid());
    LogManager::removeOldLogs(dir, QDateTime(stamp.date().addDays(days), clock));

    // Any plain file follows the age rule; hidden files and subfolders are never touched.
    QCOMPARE(QFile::exists(log), !deleted);
    QCOMPARE(QFile::exists(other), !deleted);
    QVERIFY(QFile::exists(hidden));
    QVERIFY(QFile::exists(nested));
}

void LogManagerTest::modificationTimeStandsInOnlyWithoutBirthTime()
{
    const QString dir = LogManager::folderPath();
    QVERIFY(QDir().mkpath(dir));
    const QString log = dir + "/Log20000101.txt";
    QVERIFY(touch(log));

    const QDateTime now = QDateTime::currentDateTime();
    {
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Four calendar days back is the smallest age that gets a file deleted, so the
        // modification time alone would condemn it.
        QVERIFY(f.setFileTime(QDateTime(now.date().addDays(-4), QTime(23, 59)),
                              QFileDevice::FileModificationTime));
    }
    const bool hasBirth = QFileInfo(log).fileTime(QFileDevice::FileBirthTime).isValid();
    LogManager::removeOldLogs(dir, now);
    // Where the creation time is kept it wins (created just now: kept); else the old modification counts.
    QCOMPARE(QFile::exists(log), hasBirth);
}

void LogManagerTest::missingFolderIsCreated()
{
    const QString dir = LogManager::folderPath();
    QVERIFY(!QDir(dir).exists());
    // The clean-up creates the folder itself; no logger instance is involved.
    LogManager::removeOldLogs(dir, QDateTime::currentDateTime());
    QVERIFY(QDir(dir).exists());
}

void LogManagerTest::burstFromTwoThreadsWrittenCompleteAndInOrder()
{
    quietEcho();
    constexpr int kPerThread = 3000;
    LogManager::createInstance();

    // Returns a thread that is not started yet and belongs to the caller. The tag is captured by
    // value because the parameter is gone by the time the thread runs.
    auto producer = [](QChar tag) {
        return QThread::create([tag] {
            for (int i = 0; i < kPerThread; ++i)
                LogManager::instance()->addLog(QString("%1 %2").arg(tag).arg(i));
        });
    };
    std::unique_ptr<QThread> a(producer('A'));
    std::unique_ptr<QThread> b(producer('B'));
    a->start();
    b->start();
    QVERIFY(a->wait(QDeadlineTimer(60000)));
    QVERIFY(b->wait(QDeadlineTimer(60000)));
    // Read before the instance is destroyed. The queue can't have held more than the 6000 messages
    // added.
    const qsizetype highWater = LogManager::instance()->queueHighWater();
    QVERIFY(highWater >= 1 && highWater <= 2 * kPerThread);
    LogManager::destroyInstance();

    const QList<Line> lines = parseLines(readLogFile());
    QCOMPARE(lines.size(), 2 * kPerThread + 2);
    QCOMPARE(lines.first().message, QString(LogNames::kThreadStarted));
    QCOMPARE(lines.last().message, QString(LogNames::kThreadFinished));
    // The next number expected from each producer. The two may interleave freely, but each one's
    // own messages must stay in order: A 0, B 0, A 1 passes, while A 1 ahead of A 0 fails, as does
    // a lost or doubled message.
    int next[2] = {0, 0};
    // Skips the first and last lines, which are the writer's own start and finish marks.
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QStringList parts = lines[i].message.split(' ');
        QCOMPARE(parts.size(), 2);
        const int who = parts[0] == "A" ? 0 : 1;
        QCOMPARE(parts[1].toInt(), next[who]);
        ++next[who];
    }
    QCOMPARE(next[0], kPerThread);
    QCOMPARE(next[1], kPerThread);
}

void LogManagerTest::messagesQueuedBeforeDestroyAreDrained()
{
    quietEcho();
    constexpr int kCount = 1000;
    LogManager::createInstance();
    for (int i = 0; i < kCount; ++i)
        LogManager::instance()->addLog(QString::number(i));
    // Follows the last addLog without a pause, so messages still queued at this point have to be
    // written before the call returns. With the two marks that makes 1002 lines, message i
    // standing at index i + 1.
    LogManager::destroyInstance();

    const QList<Line> lines = parseLines(readLogFile());
    QCOMPARE(lines.size(), kCount + 2);
    for (int i = 0; i < kCount; ++i)
        QCOMPARE(lines[i + 1].message, QString::number(i));
    QCOMPARE(lines.last().message, QString(LogNames::kThreadFinished));
}

void LogManagerTest::lineThatWaitsForTheNextIsStillWritten()
{
    quietEcho();
    // In milliseconds; the default 5 seconds of QTRY_COMPARE could run out before the idle poll
    // comes round.
    constexpr int kLongerThanTheIdlePoll = 10000;
    LogManager::createInstance();
    QTRY_COMPARE(parseLines(readLogFile()).size(), 1); // the start line: the writer now sleeps

    // Nothing wakes the writer for it, and no line follows: the idle poll still writes it, with
    // the stamp of the second it was added.
    const QDateTime before = QDateTime::currentDateTime();
    LogManager::instance()->addLog(QStringLiteral("alone"), LogManager::Wake::WithNext);
    // Taken right after the add and not after the wait below, so a stamp made when the line is
    // finally written, seconds later, would fall past it.
    const QDateTime after = QDateTime::currentDateTime();
    QTRY_COMPARE_WITH_TIMEOUT(parseLines(readLogFile()).size(), 2, kLongerThanTheIdlePoll);

    // Taken with the line that follows it, in order.
    LogManager::instance()->addLog(QStringLiteral("sending"), LogManager::Wake::WithNext);
    LogManager::instance()->addLog(QStringLiteral("sent"));
    QTRY_COMPARE(parseLines(readLogFile()).size(), 4);
    LogManager::destroyInstance();

    const QList<Line> lines = parseLines(readLogFile());
    QStringList messages;
    for (const Line &line : lines)
        messages << line.message;
    QCOMPARE(messages,
             QStringList({LogNames::kThreadStarted, "alone", "sending", "sent", LogNames::kThreadFinished}));
    const QDateTime stamp = lines[1].stamp;
    // The lower bound is cut to its whole second, as the stamp is: 12:00:05.700 becomes
    // 12:00:05.000.
    QVERIFY2(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after,
             qPrintable(stamp.toString(Qt::ISODate)));
}

void LogManagerTest::twoRunsAppendToOneFile()
{
    quietEcho();
    // The second run must append: opening the file afresh would lose the first three of the six
    // lines expected.
    for (const char *message : {"first run", "second run"}) {
        LogManager::createInstance();
        LogManager::instance()->addLog(message);
        LogManager::destroyInstance();
    }
    QStringList messages;
    for (const Line &line : parseLines(readLogFile()))
        messages << line.message;
    const QString open = LogNames::kThreadStarted;
    const QString close = LogNames::kThreadFinished;
    QCOMPARE(messages, QStringList({open, "first run", close, open, "second run", close}));
}

void LogManagerTest::unopenableFileDoesNotStopTheProgram()
{
    // A folder under the day file's name makes the open fail, as a file held elsewhere does.
    const QDate today = QDate::currentDate();
    // Tomorrow's name is blocked too, in case midnight passes before the logger opens its file.
    for (const QDate &day : {today, today.addDays(1)})
        QVERIFY(QDir().mkpath(LogManager::filePath(day)));

    // Has to be set up before the logger starts, and with the echo still on, because the failure
    // is announced as a debug message.
    QTest::ignoreMessage(QtDebugMsg, LogNames::kOpenFailed);
    LogManager::createInstance();
    QVERIFY(LogManager::instance());
    QVERIFY2(
        LogManager::instance()->fileProblem().startsWith(QStringLiteral("Log file could not be opened: ")),
        qPrintable(LogManager::instance()->fileProblem()));
    for (int i = 0; i < 100; ++i)
        LogManager::instance()->addLog(QStringLiteral("lost"));
    // Nothing could ever write them, so nothing piles up either.
    QCOMPARE(LogManager::instance()->queueHighWater(), 0);
    LogManager::destroyInstance();
    QVERIFY(!LogManager::instance());
    // Lists plain files, so the blocking folders don't count; the logger must not have fallen back
    // to another name.
    QVERIFY(QDir(LogManager::folderPath()).entryList(QDir::Files).isEmpty());

    // The next start, with the obstacle gone, logs normally.
    for (const QDate &day : {today, today.addDays(1)})
        QVERIFY(QDir().rmdir(LogManager::filePath(day)));
    // Safe to silence the echo now that the expected failure message has been seen.
    quietEcho();
    LogManager::createInstance();
    LogManager::instance()->addLog(QStringLiteral("back"));
    // The problem belongs to the earlier instance and must not carry over to a new one.
    QCOMPARE(LogManager::instance()->fileProblem(), QString());
    LogManager::destroyInstance();
    const QList<Line> lines = parseLines(readLogFile());
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[1].message, QStringLiteral("back"));
}

// A disk that fills up: the file opens, every write fails; the first failure is kept to be shown.
void LogManagerTest::fullDiskIsReported()
{
    // A Linux device that opens normally and answers each write with "no space left"; where it is
    // missing the case can't be staged.
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full here");
    QVERIFY(QDir().mkpath(LogManager::folderPath()));
    // The link bears the day file's name, so the logger opens the device in place of a real file.
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), LogManager::filePath(QDate::currentDate())));
    quietEcho();
    LogManager::createInstance();
    LogManager::instance()->addLog(QStringLiteral("lost"));
    // Polled, because the write fails on the writer's side some time after addLog has returned.
    QTRY_VERIFY(!LogManager::instance()->fileProblem().isEmpty());
    const QString problem = LogManager::instance()->fileProblem();
    QVERIFY2(problem.startsWith(QStringLiteral("Log file could not be written: ")), qPrintable(problem));
    // Adding and shutting down must still work once writing has failed; a hang here would stall
    // the test.
    LogManager::instance()->addLog(QStringLiteral("lost too"));
    LogManager::destroyInstance();
}

QTEST_GUILESS_MAIN(LogManagerTest)
#include "tst_log_manager.moc"
