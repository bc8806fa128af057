/*
 * Runs the emulator as a child process and gathers what it prints. output() and errors() append
 * newly read bytes to buffers that are kept, so text seen once can be searched again, and the line
 * and checksum queries build on output(). start() comes first, then waitReady() before a test
 * relies on the socket. recorded() is separate and parses a recording from disk.
 */
#include "emulator_process.h"

#include "packet_parser.h"

#include <QElapsedTimer>
#include <QFile>

namespace testsupport {

namespace {
const char *const kListening = "listening on";
constexpr int kPollMs = 50;
} // namespace

EmulatorProcess::EmulatorProcess(QString program) : m_program(std::move(program)) {}

EmulatorProcess::~EmulatorProcess()
{
    if (m_process.state() != QProcess::NotRunning)
        kill();
}

void EmulatorProcess::start(const QStringList &args)
{
    m_process.setProgram(m_program);
    m_process.setArguments(args);
    m_process.start();
}

bool EmulatorProcess::waitReady()
{
    QElapsedTimer t;
    t.start();
    // errors() returns everything so far, so the notice is found even when it arrives in pieces.
    while (!errors().contains(kListening)) {
        if (m_process.state() == QProcess::NotRunning || t.elapsed() > kStartTimeout.count()) {
            qWarning("emulator did not start: %s", errors().constData());
            return false;
        }
        // Waits on standard output while the notice comes on standard error, so the short limit
        // keeps both that check and the deadline going.
        m_process.waitForReadyRead(kPollMs);
    }
    return true;
}

bool EmulatorProcess::startBoard(const QString &serial, const QStringList &extra)
{
    start(QStringList{"--headless", "--serial", serial} + extra);
    return waitReady();
}

int EmulatorProcess::stop()
{
    m_process.terminate();
    return finish();
}

void EmulatorProcess::kill()
{
    m_process.kill();
    // Waits for the end, so that a caller can start another process next.
    m_process.waitForFinished();
}

int EmulatorProcess::finish()
{
    // After a timeout the process is still running; the destructor kills it.
    if (!m_process.waitForFinished(int(kStartTimeout.count())))
        return -1;
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QByteArray EmulatorProcess::output()
{
    m_out += m_process.readAllStandardOutput();
    return m_out;
}

QByteArray EmulatorProcess::errors()
{
    m_err += m_process.readAllStandardError();
    return m_err;
}

QList<QByteArray> EmulatorProcess::lines()
{
    const QByteArray out = output();
    // "a\nb\npar" splits into three parts but holds two line ends, so the unfinished "par" is left
    // out.
    return out.split('\n').mid(0, out.count('\n'));
}

QString EmulatorProcess::lastFrameCrc()
{
    const QList<QByteArray> all = lines();
    for (qsizetype i = all.size() - 1; i >= 0; --i) {
        const qsizetype at = all[i].indexOf("crc32=");
        // Skips the six characters of "crc32=" and takes the eight that follow.
        if (at >= 0)
            return QString::fromLatin1(all[i].mid(at + 6, 8));
    }
    return QString();
}

QList<QByteArray> recorded(const QString &record)
{
    QFile stream(record + QStringLiteral("/stream.bin"));
    if (!stream.open(QIODevice::ReadOnly))
        return {QByteArray()};
    QList<QByteArray> packets;
    DevicePacket::PacketParser parser(
        [&](const DevicePacket::ParsedPacket &p) { packets << p.bytes; },
        [&](DevicePacket::FramingError, qsizetype) { packets << QByteArray(); });
    parser.feed(stream.readAll());
    parser.finish();
    return packets;
}

} // namespace testsupport
