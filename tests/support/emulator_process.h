#pragma once
// A vexora-emulator process for tests: started with arguments, watched for "listening on", its
// standard output (one line per packet when headless) and its notices kept as they come; and what a
// board started with --record got.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>

namespace testsupport {

class EmulatorProcess
{
  public:
    static constexpr std::chrono::milliseconds kStartTimeout{10000};

    explicit EmulatorProcess(QString program);
    ~EmulatorProcess(); // kills a process still running

    void start(const QStringList &args);
    // Started and listening on its socket.
    bool waitReady();
    // A headless board with this serial, started and listening.
    bool startBoard(const QString &serial, const QStringList &extra = {});
    // SIGTERM: a clean stop that removes the socket and flushes the recording. The exit code, or -1.
    int stop();
    // SIGKILL: the socket and the lock file stay behind.
    void kill();
    // Runs to its end (a refused start). The exit code, or -1.
    int finish();

    bool running() const { return m_process.state() == QProcess::Running; }
    QByteArray output();
    QByteArray errors();
    // The complete lines of the standard output so far.
    QList<QByteArray> lines();
    int packetLines() { return int(lines().size()); }
    // The crc32= of the last frame line a headless board printed; empty before the first.
    QString lastFrameCrc();
    QProcess &process() { return m_process; }

  private:
    QString m_program;
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

#ifdef VEXORA_EMULATOR_PATH
// The emulator the including suite was built beside (its target defines the path).
struct Emulator : EmulatorProcess
{
    Emulator() : EmulatorProcess(QStringLiteral(VEXORA_EMULATOR_PATH)) {}
};
#endif

// Every packet a board recorded into the folder RECORD, in order. A framing error stands as an
// empty packet where it happened, and a missing recording as one empty packet, so that either
// fails any comparison with the packets that were meant.
QList<QByteArray> recorded(const QString &record);

} // namespace testsupport
