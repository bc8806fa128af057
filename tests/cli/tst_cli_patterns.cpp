// Temporal patterns at the board: vexora-cli plays them on the playback clock into a real
// vexora-emulator process, whose headless lines give each frame's time and CRC-32. Every frame the
// board received must be frame n of the pattern's rule for its index n, round(seconds x fps) of
// them (the delivered rate is the stream bench's to measure). The shell and sequence files take
// them too; the command line refuses a temporal pattern without a rate and a still one with it.

#include "animation.h"
#include "emulator_process.h"
#include "folders.h"
#include "pattern.h"
#include "process_run.h"
#include "render.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <cmath>

#ifndef VEXORA_EMULATOR_PATH
#error "VEXORA_EMULATOR_PATH must name the vexora-emulator executable"
#endif
#ifndef VEXORA_CLI_PATH
#error "VEXORA_CLI_PATH must name the vexora-cli executable"
#endif

namespace {

constexpr int kCliTimeoutMs = 60000;

using CliRun = testsupport::ProcessRun;

CliRun runCli(const QStringList &args, const QByteArray &input = {})
{
    return testsupport::runProcess(QStringLiteral(VEXORA_CLI_PATH), args, input,
                                   std::chrono::milliseconds(kCliTimeoutMs));
}

struct Frame
{
    qint64 us = 0;
    QByteArray crc;
};

// The video frames (command 00) among the emulator's headless lines: "<us> 00 259204 ok crc32=...".
QList<Frame> videoFrames(const QList<QByteArray> &lines)
{
    QList<Frame> frames;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 5 && fields[1] == "00" && fields[3] == "ok" && fields[4].startsWith("crc32="))
            frames << Frame{fields[0].toLongLong(), fields[4].mid(6)};
    }
    return frames;
}

// The first index whose frame is not frame n of `pattern`, or -1 when all are.
int firstWrongFrame(const QList<Frame> &frames, const QString &pattern)
{
    const Patterns::Animation animation(*Patterns::parse(pattern).pattern);
    for (int n = 0; n < frames.size(); ++n) {
        const QByteArray expected =
            Patterns::checksumText(Patterns::frameChecksum(animation.render(n))).toLatin1();
        if (frames[n].crc != expected)
            return n;
    }
    return -1;
}

} // namespace

class TestCliPatterns : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void everyFrameIsItsIndexsFrame_data();
    void everyFrameIsItsIndexsFrame();
    void refusals_data();
    void refusals();

  private:
    testsupport::RuntimeFolder m_runtime;
    testsupport::WorkFolder m_work;
};

void TestCliPatterns::initTestCase()
{
    QVERIFY(m_runtime.install());
}

void TestCliPatterns::init()
{
    QVERIFY(m_work.enter());
}

void TestCliPatterns::cleanup()
{
    m_work.leave();
}

void TestCliPatterns::everyFrameIsItsIndexsFrame_data()
{
    QTest::addColumn<QString>("face"); // show, shell or run
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("frames"); // seconds x fps

    QTest::newRow("alternate at 60") << "show"
                                     << "alternate:0:255:2" << 60 << 300;
    QTest::newRow("moving bar at 60") << "show"
                                      << "movingbar:8:4:255:0" << 60 << 300;
    QTest::newRow("blink from the shell") << "shell"
                                          << "blink:crosshatch:30:3" << 30 << 60;
    QTest::newRow("scroll from a sequence") << "run"
                                            << "scroll:zoneplate:-3:2" << 30 << 60;
}

void TestCliPatterns::everyFrameIsItsIndexsFrame()
{
    QFETCH(QString, face);
    QFETCH(QString, pattern);
    QFETCH(int, fps);
    QFETCH(int, frames);

    const QString serial = QStringLiteral("CLI-PAT");
    testsupport::Emulator board;
    QVERIFY(board.startBoard(serial));
    const QString seconds = QString::number(double(frames) / fps);
    CliRun run;
    if (face == QLatin1String("show")) {
        run = runCli({"show", "--serial", serial, "pattern", pattern, "--fps", QString::number(fps),
                      "--seconds", seconds});
    } else if (face == QLatin1String("shell")) {
        // The shell answers at once and the pattern plays on; quit only once its frames are in.
        QProcess shell;
        shell.start(QStringLiteral(VEXORA_CLI_PATH), {"shell", "--serial", serial});
        QVERIFY(shell.waitForStarted());
        shell.write(QStringLiteral("show pattern %1 --fps %2 --seconds %3\n")
                        .arg(pattern)
                        .arg(fps)
                        .arg(seconds)
                        .toUtf8());
        QTRY_VERIFY_WITH_TIMEOUT(shell.canReadLine() || shell.waitForReadyRead(10), kCliTimeoutMs);
        const QByteArray answer = shell.readLine();
        QVERIFY2(answer.startsWith("{\"ok\":true"), answer.constData());
        QTRY_VERIFY_WITH_TIMEOUT(videoFrames(board.lines()).size() >= frames, kCliTimeoutMs);
        shell.write("quit\n");
        shell.closeWriteChannel();
        QVERIFY(shell.waitForFinished(kCliTimeoutMs));
        run.code = shell.exitCode();
        run.err = shell.readAllStandardError();
    } else {
        QFile file(m_work.filePath(QStringLiteral("patterns.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral(R"({"steps": [{"pattern": "%1", "fps": %2, "seconds": %3}]})")
                       .arg(pattern)
                       .arg(fps)
                       .arg(seconds)
                       .toUtf8());
        file.close();
        run = runCli({"run", "--serial", serial, file.fileName()});
    }
    QVERIFY2(run.code == 0, run.err.constData());
    QCOMPARE(board.stop(), 0);

    // Each frame once, in order, none after the last: frame n of the rule is the n-th received.
    const QList<Frame> got = videoFrames(board.lines());
    QCOMPARE(got.size(), frames);
    const int wrong = firstWrongFrame(got, pattern);
    QVERIFY2(wrong < 0, qPrintable(QStringLiteral("frame %1 is not the frame of index %1").arg(wrong)));
    // The delivered rate is a speed: vexora-stream-bench --pattern measures it, not this test.
}

void TestCliPatterns::refusals_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    QTest::newRow("temporal without a rate")
        << QStringList{"pattern", "alternate:0:255:2"}
        << "--fps is missing: alternate:0:255:2 changes from frame to frame and plays at a frame rate";
    QTest::newRow("still with a rate") << QStringList{"pattern", "gray:128", "--fps", "60"}
                                       << "--fps is for a video or a temporal pattern only";
    QTest::newRow("bad rate") << QStringList{"pattern", "movingbar:8:4:255:0", "--fps", "61"} << "--fps";
    QTest::newRow("bad form") << QStringList{"pattern", "blink:alternate:0:255:2:3", "--fps", "60"}
                              << "it must be a still pattern";
}

void TestCliPatterns::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    // Refused before any board is looked for: the serial names none.
    const CliRun run = runCli(QStringList{"show", "--serial", "NOBOARD"} + args);
    QCOMPARE(run.code, 2);
    QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
}

QTEST_GUILESS_MAIN(TestCliPatterns)
#include "tst_cli_patterns.moc"
