// What an installed Vexora shows and where it works: the menu icons are the program's own logo, and
// the menu entry's --documents puts config.ini and Logs/ in the user's documents, never in the
// folder the desktop started it in.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdlib>

namespace {

const char *const kLogo = ":/Image/image_resource/logo.ico";
constexpr int kLogoSide = 256;

QImage logoAt(int side)
{
    QImageReader reader(QString::fromLatin1(kLogo));
    for (int i = 0; i < reader.imageCount(); ++i) {
        reader.jumpToImage(i);
        const QImage frame = reader.read();
        if (frame.width() == kLogoSide)
            return frame.convertToFormat(QImage::Format_ARGB32)
                .scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return {};
}

// The largest difference of any channel at any pixel, and the mean of those per-pixel differences.
struct Difference
{
    int largest = 0;
    double mean = 0;
};

Difference difference(const QImage &a, const QImage &b)
{
    Difference d;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int most = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                       std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            d.largest = std::max(d.largest, most);
            sum += most;
        }
    d.mean = sum / (a.width() * a.height());
    return d;
}

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

  private slots:
    void iconsShowTheLogo_data();
    void iconsShowTheLogo();
    void documentsFolder_data();
    void documentsFolder();
};

void TestInstall::iconsShowTheLogo_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("side");

    QTest::newRow("drawing") << QStringLiteral(VEXORA_LOGO_SVG) << kLogoSide;
    for (int side : {16, 22, 24, 32, 48, 64, 128, 256})
        QTest::addRow("%dx%d", side, side)
            << QStringLiteral(VEXORA_ICON_DIR "/hicolor/%1x%1/apps/vexora.png").arg(side) << side;
}

// The scaled sizes and the drawing against the logo compiled into the program: only the edges'
// smoothing may differ, never a shape or a colour.
void TestInstall::iconsShowTheLogo()
{
    QFETCH(QString, file);
    QFETCH(int, side);

    QImageReader reader(file);
    reader.setScaledSize(QSize(side, side));
    const QImage icon = reader.read().convertToFormat(QImage::Format_ARGB32);
    QVERIFY2(!icon.isNull(), qPrintable(file + QStringLiteral(": ") + reader.errorString() +
                                        QStringLiteral(" (the SVG reader is libqt6svg6, scripts/deps.sh)")));
    QCOMPARE(icon.size(), QSize(side, side));
    const QImage logo = logoAt(side);
    QVERIFY(!logo.isNull());

    const Difference d = difference(icon, logo);
    // Small sizes are the icon file's own drawings, not scalings of the large one.
    const bool ownDrawing = side < 64;
    QVERIFY2(d.mean < (ownDrawing ? 12 : 1.5), qPrintable(QString::number(d.mean)));
    if (!ownDrawing)
        QVERIFY2(d.largest < 100, qPrintable(QString::number(d.largest)));
}

void TestInstall::documentsFolder_data()
{
    QTest::addColumn<QString>("userDirs"); // user-dirs.dirs, or "" for none
    QTest::addColumn<QString>("blocker");  // a file made where the folder should be, or ""
    QTest::addColumn<QString>("expected"); // under HOME
    QTest::addColumn<bool>("told");        // a line on standard error

    QTest::newRow("Documents made") << QString() << QString() << QStringLiteral("Documents/Vexora") << false;
    QTest::newRow("the user's documents folder") << QStringLiteral("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n")
                                                 << QString() << QStringLiteral("Papers/Vexora") << false;
    QTest::newRow("cannot be made") << QString() << QStringLiteral("Documents") << QString() << true;
}

// The window started as the menu starts it, then ended as a logout ends it (SIGTERM), which saves
// the settings.
void TestInstall::documentsFolder()
{
    QFETCH(QString, userDirs);
    QFETCH(QString, blocker);
    QFETCH(QString, expected);
    QFETCH(bool, told);

    QTemporaryDir home;
    QTemporaryDir started; // where the desktop starts it
    QVERIFY(home.isValid() && started.isValid());
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".config")));
    if (!userDirs.isEmpty()) {
        QFile dirs(home.filePath(QStringLiteral(".config/user-dirs.dirs")));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write(userDirs.toUtf8());
    }
    if (!blocker.isEmpty()) {
        QFile file(home.filePath(blocker));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString folder = expected.isEmpty() ? home.path() : home.filePath(expected);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess window;
    window.setProcessEnvironment(env);
    window.setWorkingDirectory(started.path());
    window.start(QStringLiteral(VEXORA_PROGRAM), {QStringLiteral("--documents")});
    QVERIFY(window.waitForStarted());
    // The log is opened once the window is up.
    QTRY_VERIFY_WITH_TIMEOUT(QDir(folder).exists(QStringLiteral("Logs")), 30000);
    window.terminate();
    QVERIFY(window.waitForFinished(30000));
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);

    QVERIFY2(QFile::exists(QDir(folder).filePath(QStringLiteral("config.ini"))), qPrintable(folder));
    QVERIFY(QDir(started.path()).isEmpty());
    const QString err = QString::fromLocal8Bit(window.readAllStandardError());
    QCOMPARE(err.contains(QStringLiteral("cannot work in")), told);
}

QTEST_MAIN(TestInstall)
#include "tst_install.moc"
