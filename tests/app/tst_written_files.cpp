// What the window writes keeps its mode whatever the umask (folders 0755, the log and the settings
// 0644, the password throttle's state 0600), and a ./config.ini that is a FIFO or a device is never
// read: opening reads it whole, which would hold the window before it shows.

#include "kelvane.h"

#include "admin_throttle.h"
#include "dialog_answerer.h"
#include "folders.h"
#include "log_manager.h"
#include "scripted_board.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class Umask
{
  public:
    explicit Umask(mode_t mask) : m_previous(::umask(mask)) {}
    ~Umask() { ::umask(m_previous); }

  private:
    mode_t m_previous;
};

} // namespace

class TestWrittenFiles : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void modesWhateverTheUmask_data();
    void modesWhateverTheUmask();
    void configThatIsNoFile_data();
    void configThatIsNoFile();

  private:
    testsupport::RuntimeFolder m_runtime;
    testsupport::WorkFolder m_work;
};

void TestWrittenFiles::initTestCase()
{
    QVERIFY(m_runtime.install());
}

void TestWrittenFiles::init()
{
    QVERIFY(m_work.enter());
    testsupport::installScriptedBackend();
}

void TestWrittenFiles::cleanup()
{
    m_work.leave();
}

void TestWrittenFiles::modesWhateverTheUmask_data()
{
    QTest::addColumn<int>("mask");
    QTest::newRow("000") << 0;
    QTest::newRow("022") << 022;
    QTest::newRow("077") << 077;
}

void TestWrittenFiles::modesWhateverTheUmask()
{
    QFETCH(int, mask);
    const Umask umask(mode_t(mask & 0777));
    {
        Kelvane w;
    }
    QCOMPARE(modeOf(m_work.filePath(QStringLiteral("Logs"))), mode_t(0755));
    QCOMPARE(modeOf(LogManager::filePath(QDate::currentDate())), mode_t(0644));
    QCOMPARE(modeOf(m_work.filePath(QStringLiteral("config.ini"))), mode_t(0644));

    const QString state = m_work.filePath(QStringLiteral("data/vexora/admin-lock.ini"));
    AdminThrottle throttle(state, [] { return std::chrono::system_clock::now(); });
    throttle.recordFailure();
    QCOMPARE(modeOf(state), mode_t(0600));
    QCOMPARE(modeOf(m_work.filePath(QStringLiteral("data"))), mode_t(0755));
    QCOMPARE(modeOf(m_work.filePath(QStringLiteral("data/vexora"))), mode_t(0755));
    throttle.recordSuccess();
    QCOMPARE(modeOf(state), mode_t(0600));
}

void TestWrittenFiles::configThatIsNoFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("link to a device") << "device";
}

void TestWrittenFiles::configThatIsNoFile()
{
    QFETCH(QString, kind);
    const QByteArray config = QFile::encodeName(m_work.filePath(QStringLiteral("config.ini")));
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(config.constData(), 0644), 0);
    else
        QCOMPARE(::symlink("/dev/zero", config.constData()), 0);
    {
        testsupport::DialogAnswerer answers;
        Kelvane w;
        w.show();
        QTRY_COMPARE(answers.seen.size(), 1);
        QVERIFY2(answers.seen[0].text.contains("not a regular file"), qPrintable(answers.seen[0].text));
    }
    struct stat st;
    QCOMPARE(::lstat(config.constData(), &st), 0);
    QVERIFY(kind == QLatin1String("fifo") ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode)); // left as it was
}

QTEST_MAIN(TestWrittenFiles)
#include "tst_written_files.moc"
