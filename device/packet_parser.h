#pragma once
// The receiving side of the packet format, for the board emulator and for tests: bytes in, whole
// packets and framing errors out. After an error it resynchronises on the next start byte that
// frames a complete packet.

#include <QByteArray>

#include <cstdint>
#include <functional>

namespace DevicePacket {

enum class FramingError {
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
    // The stream has ended: whatever is still buffered is reported as Truncated (or Garbage when
    // no start byte is in it) and the parser is ready for a new stream.
    void finish();

    qsizetype buffered() const;

private:
    PacketHandler m_onPacket;
    ErrorHandler m_onError;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
};

} // namespace DevicePacket
