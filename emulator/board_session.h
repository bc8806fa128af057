#pragma once
// One board's view of the link, without sockets: bytes go in with their receive time, the shared
// packet parser frames them, and the session keeps the panel state and the counters. The socket
// server, the recorder, the headless printer and the tests all drive it the same way.

#include <packet_parser.h>
#include <panel_settings.h>

#include <QByteArray>
#include <QImage>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace emulator {

using DevicePacket::decodeCalibration;
using DevicePacket::decodeTiming;
using DevicePacket::decodeVoltageTables;
using DevicePacket::GrayTable;
using DevicePacket::TimingSettings;
using DevicePacket::VoltageSettings;

// One line of packets.tsv and of the headless output.
struct SessionEvent
{
    qint64 us = 0;    // receive time, microseconds since the emulator started
    int command = -1; // the command byte seen, -1 when there was none
    qsizetype length = 0;
    std::optional<DevicePacket::FramingError> error; // empty for a good packet
    std::optional<quint32> frameChecksum;            // a good frame: CRC-32 of its gray levels
};
// "<us>\t<cmd>\t<len>\t<ok|error>" with `separator` between the fields.
QByteArray formatEvent(const SessionEvent &e, char separator);
// The headless line: formatEvent with spaces, and for a frame " crc32=<8 hex digits>".
QByteArray headlessLine(const SessionEvent &e);

struct PanelState
{
    bool outputOn = false;
    QImage frame;              // 360 x 360 gray, the low byte of each pixel; null until one came
    int frameCommand = -1;     // 0x00 or 0x04 of the last frame
    quint32 frameChecksum = 0; // Patterns::frameChecksum of `frame`
    std::optional<VoltageSettings> voltages;
    std::optional<TimingSettings> timing;
    std::optional<double> calibration;
    std::uint16_t calibrationWord = 0;
};

struct SessionStats
{
    std::array<quint64, 256> packets{}; // good packets by command byte
    std::array<quint64, 4> errors{};    // by FramingError
    quint64 bytes = 0;                  // every byte received, over all connections
    quint64 frames = 0;                 // 0x00 and 0x04 packets
    // The video run: video frames since the last output start (or the session's start). The rate
    // and the intervals are over this run only.
    quint64 runFrames = 0;
    double fps = 0;           // video frames per second measured over the last seconds
    double intervalP50Ms = 0; // interval between the run's last video frames
    double intervalP99Ms = 0;
    double bytesPerSecond = 0;
};

class BoardSession
{
  public:
    using EventSink = std::function<void(const SessionEvent &)>;
    using BytesSink = std::function<void(const char *, qsizetype)>;

    BoardSession();
    BoardSession(const BoardSession &) = delete;
    BoardSession &operator=(const BoardSession &) = delete;

    // Events (packets and framing errors) and the bytes taken from each connection, in order.
    void setEventSink(EventSink sink) { m_eventSink = std::move(sink); }
    void setBytesSink(BytesSink sink) { m_bytesSink = std::move(sink); }
    // After this many good packets in one connection the rest of that connection is refused
    // (--fault disconnect-after:N). 0 refuses everything; -1 (default) sets no limit.
    void setPacketLimit(int packets) { m_packetLimit = packets; }

    // A new connection: a fresh stream (the previous one must have been ended).
    void beginStream();
    // Feeds bytes received at `us`. Returns how many of them were taken: fewer than `size` only
    // when the packet limit was reached inside them; the caller then closes the connection.
    qsizetype feed(const char *data, qsizetype size, qint64 us);
    // The connection ended: a packet cut short counts as truncated.
    void endStream(qint64 us);
    bool limitReached() const { return m_packetLimit >= 0 && m_streamPackets >= m_packetLimit; }

    const PanelState &panel() const { return m_panel; }
    // Counters, with the rates measured up to `nowUs`.
    SessionStats stats(qint64 nowUs) const;
    // Bumped on every change, so that a view can skip repaints when nothing happened.
    quint64 generation() const { return m_generation; }

  private:
    void onPacket(const DevicePacket::ParsedPacket &p);
    void onError(DevicePacket::FramingError e, qsizetype skipped);
    void emitEvent(const SessionEvent &e);
    void applyPacket(const DevicePacket::ParsedPacket &p);
    void beginRun();
    void noteFrame(qint64 us);
    void noteBytes(qint64 us, qsizetype n);
    int byteAt(qint64 offset) const; // a byte of this stream, -1 when no longer kept

    DevicePacket::PacketParser m_parser;
    EventSink m_eventSink;
    BytesSink m_bytesSink;
    PanelState m_panel;
    SessionStats m_counts;
    quint64 m_generation = 0;

    // Stream offsets, so that an error can name the command byte it saw. The parser reports a run
    // of dropped bytes only when it ends, so keep the bytes it still holds (at most one packet)
    // and the first two of the run not yet reported.
    void trimWindow();
    qint64 m_streamFed = 0;   // bytes fed into this stream
    qint64 m_reported = 0;    // bytes covered by the packets and errors reported so far
    qint64 m_windowBase = 0;  // stream offset of m_window[0]
    QByteArray m_window;      // stream bytes from m_windowBase to m_streamFed
    qint64 m_headOffset = -1; // stream offset of m_head, -1 when not kept
    std::array<int, 2> m_head{{-1, -1}};
    qint64 m_now = 0;
    int m_packetLimit = -1;
    int m_streamPackets = 0;
    bool m_refusing = false; // limit reached: later events of this stream are dropped
    qint64 m_cutAt = 0;      // stream offset where the last packet this connection may send ends

    // Bounded histories for the rates.
    static constexpr int kIntervalHistory = 600; // 10 s at 60 frames/s
    static constexpr int kFrameTimes = 4096;
    static constexpr int kRateBuckets = 10; // 100 ms each
    std::vector<qint64> m_intervals;        // ring, microseconds
    int m_intervalNext = 0;
    std::vector<qint64> m_frameTimes; // ring
    int m_frameNext = 0;
    qint64 m_lastFrameUs = -1;
    std::array<qint64, kRateBuckets> m_bucketKey{};
    std::array<quint64, kRateBuckets> m_bucketBytes{};
};

} // namespace emulator
