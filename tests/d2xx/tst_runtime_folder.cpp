// The runtime folders of ours (board sockets and locks, claims) are used only when they are real
// folders of this user that nobody else may write, and a link planted as a lock or claim file is
// never followed: without XDG_RUNTIME_DIR they lie in the shared temporary folder.

#include "board_claim.h"
#include "board_folder.h"
#include "folders.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Restores the umask at the end of a test.
class Umask
{
  public:
    explicit Umask(mode_t mask) : m_previous(::umask(mask)) {}
    ~Umask() { ::umask(m_previous); }

  private:
    mode_t m_previous;
};

} // namespace

class TestRuntimeFolder : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void refusedFolders_data();
    void refusedFolders();
    void ownFoldersArePrivate_data();
    void ownFoldersArePrivate();
    void plantedLinksAreNotFollowed_data();
    void plantedLinksAreNotFollowed();

  private:
    std::unique_ptr<testsupport::RuntimeFolder> m_runtime;
    QString ours() const { return m_runtime->filePath(QStringLiteral("vexora")); }
};

void TestRuntimeFolder::init()
{
    m_runtime = std::make_unique<testsupport::RuntimeFolder>();
    QVERIFY(m_runtime->install());
    // install() made the board folder; each test starts from a runtime folder without ours.
    QVERIFY(QDir(ours()).removeRecursively());
}

void TestRuntimeFolder::cleanup()
{
    m_runtime.reset();
}

void TestRuntimeFolder::refusedFolders_data()
{
    QTest::addColumn<QString>("planted"); // what stands in the way: link, file or foreign
    QTest::addColumn<QString>("where");   // "vexora" or "vexora/boards"
    QTest::addColumn<QString>("why");

    QTest::newRow("ours a link") << "link"
                                 << "vexora"
                                 << "not a folder";
    QTest::newRow("boards a link") << "link"
                                   << "vexora/boards"
                                   << "not a folder";
    QTest::newRow("ours a file") << "file"
                                 << "vexora"
                                 << "not a folder";
    QTest::newRow("ours of another user") << "foreign"
                                          << "vexora"
                                          << "another user";
    QTest::newRow("boards of another user") << "foreign"
                                            << "vexora/boards"
                                            << "another user";
}

void TestRuntimeFolder::refusedFolders()
{
    QFETCH(QString, planted);
    QFETCH(QString, where);
    QFETCH(QString, why);
    if (planted == QLatin1String("foreign") && ::geteuid() != 0)
        QSKIP("giving a folder to another user needs root");

    const QString path = m_runtime->filePath(where);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    const QString target = m_runtime->filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(target));
    QVERIFY(::chmod(QFile::encodeName(target).constData(), 0777) == 0);
    if (planted == QLatin1String("link")) {
        QVERIFY(QFile::link(target, path));
    } else if (planted == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(path));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0777) == 0);
        QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
    }

    QString error;
    QVERIFY(d2xx::boardFolder(&error).isEmpty());
    QVERIFY2(error.contains(path) && error.contains(why), qPrintable(error));
    QVERIFY(d2xx::boardSocketPath(QStringLiteral("EMU1")).isEmpty());
    QVERIFY(d2xx::claimBoard(QStringLiteral("EMU1"), &error) < 0);
    QVERIFY2(error.contains(path), qPrintable(error));
    if (where == QLatin1String("vexora")) { // the claims folder lies under it too
        std::unique_ptr<d2xx::BoardClaim> claim;
        QCOMPARE(d2xx::BoardClaim::take("SERIAL1", claim), d2xx::BoardClaim::Result::Unavailable);
    }
    QVERIFY(QDir(target).isEmpty()); // nothing made where the planted entry points
}

void TestRuntimeFolder::ownFoldersArePrivate_data()
{
    QTest::addColumn<bool>("existing"); // ours made before with mode 0777 (an old run under umask 000)

    QTest::newRow("fresh") << false;
    QTest::newRow("ours, open to all") << true;
}

void TestRuntimeFolder::ownFoldersArePrivate()
{
    QFETCH(bool, existing);
    const Umask open(0);
    if (existing) {
        QVERIFY(QDir().mkpath(ours() + QStringLiteral("/boards")));
        QVERIFY(::chmod(QFile::encodeName(ours()).constData(), 0777) == 0);
    }
    QString error;
    const QString boards = d2xx::boardFolder(&error);
    QVERIFY2(!boards.isEmpty(), qPrintable(error));
    QCOMPARE(modeOf(ours()), mode_t(0700));
    QCOMPARE(modeOf(boards), mode_t(0700));
    std::unique_ptr<d2xx::BoardClaim> claim;
    QCOMPARE(d2xx::BoardClaim::take("SERIAL1", claim), d2xx::BoardClaim::Result::Taken);
    QCOMPARE(modeOf(ours() + QStringLiteral("/claims")), mode_t(0700));
}

void TestRuntimeFolder::plantedLinksAreNotFollowed_data()
{
    QTest::addColumn<QString>("file"); // under vexora/

    QTest::newRow("lock file") << "boards/EMU1.lock";
    QTest::newRow("claim file") << "claims/53455249414c31.claim"; // "SERIAL1" in hex
}

void TestRuntimeFolder::plantedLinksAreNotFollowed()
{
    QFETCH(QString, file);
    const QString path = ours() + QLatin1Char('/') + file;
    QVERIFY(!d2xx::boardFolder().isEmpty());
    QVERIFY(!d2xx::runtimeFolder(QStringLiteral("claims")).isEmpty());
    const QString target = m_runtime->filePath(QStringLiteral("made-by-us"));
    QVERIFY(QFile::link(target, path));

    QString error;
    std::unique_ptr<d2xx::BoardClaim> claim;
    if (file.startsWith(QLatin1String("boards"))) {
        QVERIFY(d2xx::claimBoard(QStringLiteral("EMU1"), &error) < 0);
        QVERIFY2(error.contains(path), qPrintable(error));
        QVERIFY(!d2xx::boardIsLive(QStringLiteral("EMU1")));
    } else {
        QCOMPARE(d2xx::BoardClaim::take("SERIAL1", claim), d2xx::BoardClaim::Result::Unavailable);
        QVERIFY(!d2xx::boardIsClaimed("SERIAL1"));
    }
    QVERIFY(!QFile::exists(target));
}

QTEST_GUILESS_MAIN(TestRuntimeFolder)
#include "tst_runtime_folder.moc"
