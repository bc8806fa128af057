#include "packet_parser.h"

#include "device_packet.h"

#include <algorithm>
#include <cstring>

namespace DevicePacket {

namespace {

// Length of the packet a start byte at d[0] announces; 0 for an unknown command.
qsizetype announcedLength(const char *d)
{
    const auto payload = payloadLength(std::uint8_t(d[1]));
    return payload ? packetLength(*payload) : 0;
}

bool endsWithMark(const char *d, qsizetype length)
{
    return std::uint8_t(d[length - 2]) == kEnd1 && std::uint8_t(d[length - 1]) == kEnd2;
}

} // namespace

const char *framingErrorName(FramingError e)
{
    switch (e) {
    case FramingError::Garbage:
        return "garbage";
    case FramingError::UnknownCommand:
        return "unknown-command";
    case FramingError::BadEnd:
        return "bad-end";
    case FramingError::Truncated:
        return "truncated";
    }
    return "unknown";
}

PacketParser::PacketParser(PacketHandler onPacket, ErrorHandler onError)
    : m_onPacket(std::move(onPacket)), m_onError(std::move(onError))
{
}

qsizetype PacketParser::buffered() const
{
    return m_buffer.size() - m_pos;
}

void PacketParser::feed(const char *data, qsizetype size)
{
    if (!data || size <= 0)
        return;
    qsizetype off = 0;
    while (off < size) {
        if (buffered() == 0) {
            // Nothing held back: parse straight from the caller's bytes, keep only the undecided tail.
            m_buffer.resize(0);
            m_pos = 0;
            const qsizetype used = scan(data, off, size, false);
            keep(data + used, size - used);
            return;
        }

        // A packet has begun in the buffer: give it no more than it still needs, so that the rest
        // of the input can again be parsed in place.
        if (m_pos > 0 && m_pos >= buffered()) {
            m_buffer.remove(0, m_pos); // moves no more bytes than were consumed since the last time
            m_pos = 0;
        }
        const qsizetype have = buffered();
        const qsizetype total = have >= 2 ? announcedLength(m_buffer.constData() + m_pos) : 0;
        const qsizetype need = total > have ? total - have : 1;
        if (total > 0 && m_buffer.capacity() < m_pos + total) // grows by doubling while resynchronising
            m_buffer.reserve(std::max(m_pos + total, 2 * m_buffer.capacity()));
        const qsizetype take = std::min(need, size - off);
        m_buffer.append(data + off, take);
        off += take;

        if (m_pos == 0 && total > 0 && m_buffer.size() == total &&
            endsWithMark(m_buffer.constData(), total)) {
            // The common case for frames: hand the buffer over instead of copying it.
            const auto command = std::uint8_t(m_buffer.at(1));
            QByteArray bytes = std::move(m_buffer);
            m_buffer = QByteArray();
            reportDropped();
            emitPacket(command, std::move(bytes));
            continue;
        }
        m_pos = scan(m_buffer.constData(), m_pos, m_buffer.size(), false);
    }
}

void PacketParser::finish()
{
    if (buffered() > 0) {
        // Work on a detached copy: the buffer is reset whatever the handlers do.
        const QByteArray rest = m_buffer.mid(m_pos);
        m_buffer = QByteArray();
        m_pos = 0;
        scan(rest.constData(), 0, rest.size(), true);
    }
    m_buffer = QByteArray();
    m_pos = 0;
    reportDropped();
}

// Parses d[pos, end) and returns where an undecided packet begins (end when nothing is left).
// With atEnd no more bytes will come, so an incomplete packet is dropped as Truncated.
qsizetype PacketParser::scan(const char *d, qsizetype pos, qsizetype end, bool atEnd)
{
    while (pos < end) {
        if (std::uint8_t(d[pos]) != kStartByte) {
            const void *start = std::memchr(d + pos, kStartByte, size_t(end - pos));
            const qsizetype next = start ? static_cast<const char *>(start) - d : end;
            drop(FramingError::Garbage, next - pos);
            pos = next;
            continue;
        }
        if (end - pos < 2) {
            if (!atEnd)
                return pos;
            drop(FramingError::Truncated, end - pos);
            return end;
        }
        const qsizetype total = announcedLength(d + pos);
        if (total == 0) {
            // Only the start byte is dropped: the next byte may itself start a packet.
            drop(FramingError::UnknownCommand, 1);
            ++pos;
            continue;
        }
        if (end - pos < total) {
            if (!atEnd)
                return pos;
            drop(FramingError::Truncated, 1);
            ++pos;
            continue;
        }
        if (!endsWithMark(d + pos, total)) {
            drop(FramingError::BadEnd, 1);
            ++pos;
            continue;
        }
        reportDropped();
        emitPacket(std::uint8_t(d[pos + 1]), QByteArray(d + pos, total));
        pos += total;
    }
    return pos;
}

void PacketParser::drop(FramingError cause, qsizetype count)
{
    // A stream that ends inside a packet is worth its own report, even right after other garbage.
    if (m_dropped > 0 && cause == FramingError::Truncated && m_dropCause != FramingError::Truncated)
        reportDropped();
    if (m_dropped == 0)
        m_dropCause = cause;
    m_dropped += count;
}

void PacketParser::reportDropped()
{
    if (m_dropped == 0)
        return;
    const qsizetype count = m_dropped;
    m_dropped = 0;
    if (m_onError)
        m_onError(m_dropCause, count);
}

void PacketParser::emitPacket(std::uint8_t command, QByteArray bytes)
{
    if (m_onPacket)
        m_onPacket(ParsedPacket{command, std::move(bytes)});
}

void PacketParser::keep(const char *data, qsizetype size)
{
    if (size <= 0)
        return;
    if (size >= 2) {
        const qsizetype total = announcedLength(data);
        if (total > 0)
            m_buffer.reserve(total);
    }
    m_buffer.append(data, size);
}

} // namespace DevicePacket
