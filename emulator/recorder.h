#pragma once
// --record DIR: stream.bin holds every byte the board took, in order, over all connections;
// packets.tsv one line per packet or framing error. Both are flushed after each read, so a
// recording is complete up to the last read even if the emulator is killed.

#include "board_session.h"

#include <QFile>
#include <QString>

namespace emulator {

constexpr const char *kStreamFileName = "stream.bin";
constexpr const char *kPacketsFileName = "packets.tsv";

class Recorder
{
  public:
    // Creates DIR when missing. Refuses a folder that already holds a recording, so that none is
    // overwritten. False with `error` set when the files cannot be made.
    bool open(const QString &dir, QString *error);
    bool isOpen() const { return m_stream.isOpen(); }

    void addBytes(const char *data, qsizetype size);
    void addEvent(const SessionEvent &e);
    // Writes out what the last read produced. False once a write has failed (disk full, ...).
    bool flush();
    // The first write failure, empty while all is well.
    QString failure() const { return m_failure; }

  private:
    void fail(const QFile &f);

    QFile m_stream;
    QFile m_packets;
    QByteArray m_lines;
    QString m_failure;
};

} // namespace emulator
