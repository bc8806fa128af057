#pragma once
// The receiving side of the packet format, for the board emulator and for tests: bytes in, whole
// packets and framing errors out. After an error it resynchronises on the next start byte that
// frames a complete packet (start, known command, payload, CR LF).
//
// A run of dropped bytes is reported once, when it ends (at the next packet or in finish()), named
// after what went wrong at its first byte, so the reports do not depend on how the stream was cut
// into chunks. Handlers must not call back into the parser.

#include <QByteArray>

#include <cstdint>
#include <functional>

namespace DevicePacket {

enum class FramingError
{
    Garbage,        // bytes before a start byte that frames a packet (skipped)
    UnknownCommand, // a start byte followed by a command not in the table
    BadEnd,         // a known command whose payload is not followed by CR LF
    Truncated,      // the stream ended inside a packet (finish())
};
const char *framingErrorName(FramingError e); // "garbage", "unknown-command", "bad-end", "truncated"

struct ParsedPacket
{
    std::uint8_t command;
    QByteArray bytes; // the whole packet, start byte to CR LF
};

class PacketParser
{
  public:
    using PacketHandler = std::function<void(const ParsedPacket &)>;
    // `skipped` is the number of bytes the error covers (dropped from the stream).
    using ErrorHandler = std::function<void(FramingError, qsizetype skipped)>;

    PacketParser(PacketHandler onPacket, ErrorHandler onError);

    void feed(const char *data, qsizetype size);
    void feed(const QByteArray &data) { feed(data.constData(), data.size()); }
    // The stream has ended: a packet begun but not complete is reported as Truncated, complete
    // packets held back behind it are still delivered, and the parser is ready for a new stream.
    void finish();

    // Bytes held back because they may start a packet that has not fully arrived.
    qsizetype buffered() const;

  private:
    qsizetype scan(const char *data, qsizetype pos, qsizetype end, bool atEnd);
    void drop(FramingError cause, qsizetype count);
    void reportDropped();
    void emitPacket(std::uint8_t command, QByteArray bytes);
    void keep(const char *data, qsizetype size);

    PacketHandler m_onPacket;
    ErrorHandler m_onError;
    QByteArray m_buffer; // undecided bytes from m_pos on; m_buffer[m_pos] is a start byte
    qsizetype m_pos = 0;
    FramingError m_dropCause = FramingError::Garbage;
    qsizetype m_dropped = 0; // the current run of dropped bytes, not yet reported
};

} // namespace DevicePacket
