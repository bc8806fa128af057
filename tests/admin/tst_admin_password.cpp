// The administrator password store and vexora-admin-password, on a system-scope folder of the
// test's own.

#include "admin_password.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The store takes exactly six ASCII digits. The rejected inputs below are near misses of this
// value: 482914 changes the last digit, 48291 drops it and 4829130 adds one. The byte strings fed
// to the tool repeat the digits by hand, so they have to change together with this constant.
const QString kPassword = QStringLiteral("482913");
// Two minutes, against the 30 seconds QProcess waits by default, because a tool run can include
// the deliberately slow hash.
constexpr int kToolTimeoutMs = 120000;

// Looks in whatever folder QSettings::setPath() last named, so it reads what store() wrote for the
// current row. A missing key gives an empty string.
QString storedDigest()
{
    return QSettings(QSettings::IniFormat, QSettings::SystemScope,
                     QString::fromLatin1(AdminPassword::kOrganization),
                     QString::fromLatin1(AdminPassword::kApplication))
        .value(QString::fromLatin1(AdminPassword::kDigestKey))
        .toString();
}

// Writes any string as the digest, unchecked, so that a test can set up states store() would not
// produce or put back a hash made earlier.
void storeDigest(const QString &digest)
{
    QSettings s(QSettings::IniFormat, QSettings::SystemScope,
                QString::fromLatin1(AdminPassword::kOrganization),
                QString::fromLatin1(AdminPassword::kApplication));
    // The destructor of `s` writes the change out, so the value is in the file once this function
    // returns.
    s.setValue(QString::fromLatin1(AdminPassword::kDigestKey), digest);
}

struct ToolRun
{
    // Stays -1 when the tool does not start, runs out of time or crashes, so such a run cannot
    // match the 0, 1 or 2 a test expects.
    int exitCode = -1;
    QString out;
    QString err;
};

// `umask` < 0 leaves the test's own.
ToolRun runTool(const QStringList &args, const QByteArray &input, int umask = -1)
{
    QProcess p;
    // QProcess is given no umask here, so a shell sets it and then `exec` replaces the shell with
    // the tool. The tool's path arrives as $0 and the arguments as "$@", so the shell never parses
    // them. The mask is printed in octal, three digits wide: 077 (63 in decimal) becomes "077" and
    // 0 becomes "000".
    if (umask >= 0)
        p.start(QStringLiteral("/bin/sh"),
                QStringList{QStringLiteral("-c"),
                            QStringLiteral("umask %1; exec \"$0\" \"$@\"").arg(umask, 3, 8, QLatin1Char('0')),
                            QStringLiteral(VEXORA_ADMIN_TOOL)} +
                    args);
    else
        p.start(QStringLiteral(VEXORA_ADMIN_TOOL), args);
    ToolRun run;
    if (!p.waitForStarted())
        return run;
    p.write(input);
    // Ends the tool's standard input once the bytes are written; a tool reading to the end of its
    // input would otherwise wait until the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(kToolTimeoutMs)) {
        // The second wait lets the killed process end before `p` is destroyed. Its output is
        // dropped and the exit code stays -1.
        p.kill();
        p.waitForFinished();
        return run;
    }
    // exitCode() means something only after a normal exit, so a crash is reported as -1.
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

} // namespace

class TestAdminPassword : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void verifyAcceptsOnlyTheConfiguredDigits_data();
    void verifyAcceptsOnlyTheConfiguredDigits();
    void unconfiguredOrBrokenDigestFails_data();
    void unconfiguredOrBrokenDigestFails();
    void storeKeepsOnlyAnArgon2idString();
    void toolInput_data();
    void toolInput();
    void toolReportsAnUnwritableFolder();
    void toolModesIgnoreTheUmask_data();
    void toolModesIgnoreTheUmask();
    void toolRefusesAnEmptyFolderName();
    void toolRewritesAMalformedFile_data();
    void toolRewritesAMalformedFile();

  private:
    // Replaced for every test function and every data row; deleting it removes the folder with all
    // that was stored in it.
    std::unique_ptr<QTemporaryDir> m_system;
};

// Qt Test runs this before each data row, so every row starts with nothing stored, and a failed
// check here skips the row.
void TestAdminPassword::init()
{
    m_system = std::make_unique<QTemporaryDir>();
    QVERIFY(m_system->isValid());
    // Has to come before any use of the store: the path counts only for QSettings objects made
    // afterwards, and without it the tests would work on the machine's own system-scope settings.
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, m_system->path());
}

void TestAdminPassword::cleanup()
{
    m_system.reset();
}

void TestAdminPassword::verifyAcceptsOnlyTheConfiguredDigits_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("the password") << kPassword << true;
    QTest::newRow("one digit off") << QStringLiteral("482914") << false;
    QTest::newRow("empty (cancelled)") << QString() << false;
    QTest::newRow("five digits") << QStringLiteral("48291") << false;
    QTest::newRow("seven digits") << QStringLiteral("4829130") << false;
    QTest::newRow("leading space") << QStringLiteral(" 482913") << false;
    // Guards against a pattern check whose `$` also matches before a final line feed.
    QTest::newRow("line feed") << QStringLiteral("482913\n") << false;
    // These count as digits in Unicode, so a check by character class alone would let them
    // through.
    QTest::newRow("full-width digits") << QStringLiteral("４８２９１３") << false;
    QTest::newRow("letters") << QStringLiteral("abcdef") << false;
}

void TestAdminPassword::verifyAcceptsOnlyTheConfiguredDigits()
{
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    // Hashing is slow on purpose: hash once, reuse the string in the other rows.
    static QString digest;
    // The row that runs first hashes through store() and keeps the string. Later rows find the
    // empty folder init() made and write that string back. A row run on its own does the hashing
    // itself.
    if (digest.isEmpty()) {
        QCOMPARE(AdminPassword::store(kPassword), AdminPassword::StoreResult::Stored);
        digest = storedDigest();
    } else {
        storeDigest(digest);
    }
    QCOMPARE(AdminPassword::verify(typed), accepted);
}

void TestAdminPassword::unconfiguredOrBrokenDigestFails_data()
{
    QTest::addColumn<bool>("configured");
    QTest::addColumn<QString>("digest");
    QTest::newRow("nothing configured") << false << QString();
    QTest::newRow("empty value") << true << QString();
    // Stored text equal to the typed text must still fail, which rules out a plain comparison.
    QTest::newRow("the password in clear") << true << kPassword;
    // The prefix is well formed but no valid salt and hash follow it.
    QTest::newRow("garbage") << true << QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$garbage");
    QTest::newRow("overlong") << true << QString(1000, QLatin1Char('x'));
}

void TestAdminPassword::unconfiguredOrBrokenDigestFails()
{
    QFETCH(bool, configured);
    QFETCH(QString, digest);
    if (configured)
        storeDigest(digest);
    QVERIFY(!AdminPassword::verify(kPassword));
    // In the "empty value" row the typed and the stored string are both empty, and that must not
    // count as a match.
    QVERIFY(!AdminPassword::verify(QString()));
}

void TestAdminPassword::storeKeepsOnlyAnArgon2idString()
{
    // A password of the wrong form is turned down before anything is written: not even the file
    // appears.
    QCOMPARE(AdminPassword::store(QStringLiteral("12345")), AdminPassword::StoreResult::BadForm);
    QVERIFY(!QFile::exists(AdminPassword::storePath()));

    QCOMPARE(AdminPassword::store(kPassword), AdminPassword::StoreResult::Stored);
    QVERIFY(AdminPassword::storePath().startsWith(m_system->path()));
    const QString digest = storedDigest();
    // Argon2id with libsodium's moderate limits (256 MiB, 3 passes).
    QVERIFY2(digest.startsWith(QStringLiteral("$argon2id$v=19$m=262144,t=3,p=1$")), qPrintable(digest));
    QFile file(AdminPassword::storePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Searches the raw bytes of the whole file, so the digits would be found under any key, not
    // just in the digest.
    QVERIFY(!file.readAll().contains(kPassword.toLatin1()));

    // Salted: the same password stored again gives another string, and both verify.
    QCOMPARE(AdminPassword::store(kPassword), AdminPassword::StoreResult::Stored);
    QVERIFY(storedDigest() != digest);
    QVERIFY(AdminPassword::verify(kPassword));
}

void TestAdminPassword::toolInput_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    QTest::newRow("one line") << QByteArray("482913\n") << 0 << "Administrator password set in";
    QTest::newRow("no line end") << QByteArray("482913") << 0 << "Administrator password set in";
    QTest::newRow("CR LF") << QByteArray("482913\r\n") << 0 << "Administrator password set in";
    // A second line is taken as a repeat of the first and has to equal it, as the next row shows.
    QTest::newRow("repeated") << QByteArray("482913\n482913\n") << 0 << "Administrator password set in";
    QTest::newRow("repeat differs") << QByteArray("482913\n482914\n") << 1 << "differ";
    QTest::newRow("five digits") << QByteArray("48291\n") << 1 << "exactly six digits";
    QTest::newRow("seven digits") << QByteArray("4829130\n") << 1 << "exactly six digits";
    QTest::newRow("letter") << QByteArray("48a913\n") << 1 << "exactly six digits";
    QTest::newRow("spaces") << QByteArray(" 482913 \n") << 1 << "exactly six digits";
    // No input at all and an empty line are told apart: the first has its own message, the second
    // fails the six-digit rule.
    QTest::newRow("nothing") << QByteArray() << 1 << "No password";
    QTest::newRow("empty line") << QByteArray("\n") << 1 << "exactly six digits";
}

void TestAdminPassword::toolInput()
{
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, says);

    const ToolRun run = runTool({QStringLiteral("--dir"), m_system->path()}, input);
    QCOMPARE(run.exitCode, exitCode);
    const QString output = run.out + run.err;
    QVERIFY2(output.contains(says), qPrintable(output));
    // Holds for refused input too: 4829130 contains 482913, so a tool quoting what it rejected
    // would fail here.
    QVERIFY2(!output.contains(QStringLiteral("482913")), qPrintable(output));
    if (exitCode == 0) {
        QVERIFY(output.contains(AdminPassword::storePath()));
        QVERIFY(AdminPassword::verify(kPassword));
        QVERIFY(!AdminPassword::verify(QStringLiteral("482914")));
    } else {
        QVERIFY(output.contains(QStringLiteral("Nothing was changed")));
        // init() left the folder empty, so a file here could only come from the refused run.
        QVERIFY(!QFile::exists(AdminPassword::storePath()));
    }
}

void TestAdminPassword::toolReportsAnUnwritableFolder()
{
    // A folder below a plain file cannot be made, not even by root.
    const QString blocker = m_system->filePath(QStringLiteral("plain-file"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const ToolRun run = runTool({QStringLiteral("--dir"), blocker + QStringLiteral("/etc")}, "482913\n");
    // Exit code 2 stands for a failed write, apart from the 1 given for bad input.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(QStringLiteral("Cannot write")), qPrintable(run.err));
}

void TestAdminPassword::toolModesIgnoreTheUmask_data()
{
    QTest::addColumn<int>("umask");
    // Applied to plain creation modes, 077 would cut 0644 to 0600 and 0755 to 0700, shutting other
    // users out, while 000 would leave any extra write bits in place.
    QTest::newRow("077") << 077;
    QTest::newRow("000") << 0;
    QTest::newRow("022") << 022;
}

// The digest file is 0644 and every folder the tool makes 0755: all users can check the password,
// none but its owner can replace it.
void TestAdminPassword::toolModesIgnoreTheUmask()
{
    QFETCH(int, umask);
    // Neither `new` nor `new/etc` exists yet, so the tool has to make several levels and each
    // one's mode can be checked.
    const QString top = m_system->filePath(QStringLiteral("new"));
    const QString dir = top + QStringLiteral("/etc");
    const ToolRun run = runTool({QStringLiteral("--dir"), dir}, "482913\n", umask);
    QCOMPARE(run.exitCode, 0);
    // Points this process at the folder the tool was given, so that storePath() and verify() look
    // there; the next init() sets the path anew.
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, dir);
    const QString file = AdminPassword::storePath();
    QVERIFY(QFile::exists(file));
    const QFile::Permissions fileMode =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    // 0644 with the three execute bits (0111) gives 0755.
    const QFile::Permissions folderMode = fileMode | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    auto mode = [](const QString &path) {
        return QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser |
                                            QFile::ExeUser); // the "user" bits are the caller's view
    };
    QCOMPARE(mode(file), fileMode);
    for (const QString &folder : {top, dir, QFileInfo(file).absolutePath()})
        QVERIFY2(mode(folder) == folderMode, qPrintable(folder));
    QVERIFY(AdminPassword::verify(kPassword));
}

void TestAdminPassword::toolRefusesAnEmptyFolderName()
{
    // An empty name could end up meaning the current folder, so the tool runs in an empty one of
    // its own, where a stray file would show. runTool() sets no working folder, hence the separate
    // QProcess.
    QTemporaryDir work;
    QProcess p;
    p.setWorkingDirectory(work.path());
    p.start(QStringLiteral(VEXORA_ADMIN_TOOL), {QStringLiteral("--dir"), QString()});
    QVERIFY(p.waitForStarted());
    p.write("482913\n");
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(kToolTimeoutMs));
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("--dir needs")));
    QVERIFY(QDir(work.path()).isEmpty());
}

void TestAdminPassword::toolRewritesAMalformedFile_data()
{
    QTest::addColumn<QByteArray>("old");
    // Also holds an old digest, which the new one must replace for verify() to succeed.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[admin]\npasswordDigest=old\n");
    QTest::newRow("line without =") << QByteArray("[admin]\nnonsense\n");
    QTest::newRow("unterminated section") << QByteArray("[admin\n");
}

// A complaint about the old file's syntax is not a write failure.
void TestAdminPassword::toolRewritesAMalformedFile()
{
    QFETCH(QByteArray, old);
    const QString file = AdminPassword::storePath();
    // The tool has not run yet, so the folder for the broken file is made by hand.
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(old);
    f.close();
    const ToolRun run = runTool({QStringLiteral("--dir"), m_system->path()}, "482913\n");
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY(run.out.contains(QStringLiteral("Administrator password set in")));
    // Exit code 0 alone would not show that the rewritten file parses; reading the digest back
    // through verify() does.
    QVERIFY(AdminPassword::verify(kPassword));
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestAdminPassword)
#include "tst_admin_password.moc"
