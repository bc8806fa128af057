#include "recorder.h"

#include <QDir>

namespace emulator {

bool Recorder::open(const QString &dir, QString *error)
{
    QDir d(dir);
    if (!d.exists() && !QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot create the record folder %1").arg(dir);
        return false;
    }
    for (const char *name : {kStreamFileName, kPacketsFileName}) {
        if (d.exists(QLatin1String(name))) {
            *error = QStringLiteral("%1 already holds a recording (%2); choose another folder or remove it")
                         .arg(dir, QLatin1String(name));
            return false;
        }
    }
    m_stream.setFileName(d.filePath(QLatin1String(kStreamFileName)));
    m_packets.setFileName(d.filePath(QLatin1String(kPacketsFileName)));
    for (QFile *f : {&m_stream, &m_packets}) {
        // NewOnly: a file that appeared since the check above is not overwritten either.
        if (!f->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            *error = QStringLiteral("cannot create %1: %2").arg(f->fileName(), f->errorString());
            m_stream.close();
            m_packets.close();
            return false;
        }
    }
    return true;
}

void Recorder::addBytes(const char *data, qsizetype size)
{
    if (!m_stream.isOpen() || size <= 0)
        return;
    // Unbuffered: one write per read, straight to the file.
    if (m_stream.write(data, size) != size)
        fail(m_stream);
}

void Recorder::addEvent(const SessionEvent &e)
{
    if (!m_packets.isOpen())
        return;
    m_lines += formatEvent(e, '\t');
    m_lines += '\n';
}

bool Recorder::flush()
{
    if (m_packets.isOpen() && !m_lines.isEmpty()) {
        if (m_packets.write(m_lines) != m_lines.size())
            fail(m_packets);
        m_lines.clear();
    }
    return m_failure.isEmpty();
}

void Recorder::fail(const QFile &f)
{
    if (m_failure.isEmpty())
        m_failure = QStringLiteral("recording to %1 failed: %2").arg(f.fileName(), f.errorString());
}

} // namespace emulator
