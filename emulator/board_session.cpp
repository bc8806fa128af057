#include "board_session.h"

#include <device_packet.h>
#include <render.h>

#include <algorithm>
#include <cmath>

namespace emulator {

namespace {

constexpr qint64 kUsPerSecond = 1000000;
constexpr qint64 kFpsWindowUs = 2 * kUsPerSecond;
constexpr qint64 kRateBucketUs = 100000;
// The window of held bytes is moved only once this much of it is decided.
constexpr qint64 kCompactBytes = 1 << 20;

double percentile(std::vector<qint64> v, double q)
{
    if (v.empty())
        return 0;
    // Nearest rank.
    auto rank = qsizetype(std::ceil(q * double(v.size()))) - 1;
    rank = std::clamp<qsizetype>(rank, 0, qsizetype(v.size()) - 1);
    std::nth_element(v.begin(), v.begin() + rank, v.end());
    return double(v[size_t(rank)]);
}

} // namespace

QByteArray formatEvent(const SessionEvent &e, char separator)
{
    QByteArray line = QByteArray::number(e.us);
    line += separator;
    if (e.command < 0)
        line += "--";
    else
        line += QByteArray::number(e.command, 16).rightJustified(2, '0');
    line += separator;
    line += QByteArray::number(e.length);
    line += separator;
    line += e.error ? DevicePacket::framingErrorName(*e.error) : "ok";
    return line;
}

QByteArray headlessLine(const SessionEvent &e)
{
    QByteArray line = formatEvent(e, ' ');
    if (e.frameChecksum)
        line += " crc32=" + Patterns::checksumText(*e.frameChecksum).toLatin1();
    return line;
}

BoardSession::BoardSession()
    : m_parser([this](const DevicePacket::ParsedPacket &p) { onPacket(p); },
               [this](DevicePacket::FramingError e, qsizetype skipped) { onError(e, skipped); })
{
    m_intervals.reserve(kIntervalHistory);
    m_frameTimes.reserve(kFrameTimes);
    m_bucketKey.fill(-1);
}

void BoardSession::beginStream()
{
    m_streamFed = m_reported = m_windowBase = 0;
    m_window.clear();
    m_headOffset = -1;
    m_streamPackets = 0;
    m_refusing = m_packetLimit == 0;
    m_cutAt = 0;
}

qsizetype BoardSession::feed(const char *data, qsizetype size, qint64 us)
{
    if (m_refusing || size <= 0)
        return 0;
    m_now = us;
    const qint64 chunkStart = m_streamFed;
    m_window.append(data, size);
    m_streamFed += size;
    m_parser.feed(data, size);

    qsizetype taken = size;
    if (m_refusing) {
        taken = qsizetype(std::clamp<qint64>(m_cutAt - chunkStart, 0, size));
        m_window.clear();
        m_windowBase = m_streamFed;
    } else {
        trimWindow();
    }
    if (taken > 0) {
        if (m_bytesSink)
            m_bytesSink(data, taken);
        noteBytes(us, taken);
        ++m_generation;
    }
    return taken;
}

void BoardSession::trimWindow()
{
    // Everything before `keep` is decided: reported, or in the one run of dropped bytes that
    // starts at m_reported.
    const qint64 keep = m_streamFed - m_parser.buffered();
    if (keep - m_windowBase < kCompactBytes && keep < m_streamFed)
        return; // not worth moving the held bytes yet
    if (m_reported < keep && m_headOffset != m_reported) {
        m_head = {byteAt(m_reported), byteAt(m_reported + 1)};
        m_headOffset = m_reported;
    }
    m_window.remove(0, qsizetype(keep - m_windowBase));
    m_windowBase = keep;
}

void BoardSession::endStream(qint64 us)
{
    m_now = us;
    m_parser.finish();
    m_window.clear();
    m_windowBase = m_streamFed;
    m_headOffset = -1;
    m_refusing = false;
    ++m_generation;
}

void BoardSession::onPacket(const DevicePacket::ParsedPacket &p)
{
    m_reported += p.bytes.size();
    if (m_refusing)
        return;
    SessionEvent e;
    e.us = m_now;
    e.command = p.command;
    e.length = p.bytes.size();
    ++m_counts.packets[p.command];
    applyPacket(p);
    if (p.command == DevicePacket::VideoFrame || p.command == DevicePacket::StillFrame)
        e.frameChecksum = m_panel.frameChecksum;
    emitEvent(e);
    ++m_streamPackets;
    if (limitReached()) {
        m_refusing = true;
        m_cutAt = m_reported;
    }
}

void BoardSession::onError(DevicePacket::FramingError error, qsizetype skipped)
{
    const qint64 from = m_reported;
    m_reported += skipped;
    if (m_refusing)
        return;
    SessionEvent e;
    e.us = m_now;
    e.length = skipped;
    e.error = error;
    // A run is named after its first byte: for all but garbage that is a start byte, and the
    // command byte follows it.
    if (error != DevicePacket::FramingError::Garbage && skipped >= 2 &&
        byteAt(from) == DevicePacket::kStartByte)
        e.command = byteAt(from + 1);
    ++m_counts.errors[size_t(error)];
    emitEvent(e);
}

void BoardSession::emitEvent(const SessionEvent &e)
{
    ++m_generation;
    if (m_eventSink)
        m_eventSink(e);
}

int BoardSession::byteAt(qint64 offset) const
{
    if (offset >= m_windowBase && offset < m_windowBase + m_window.size())
        return std::uint8_t(m_window[qsizetype(offset - m_windowBase)]);
    if (m_headOffset >= 0 && offset >= m_headOffset && offset < m_headOffset + 2)
        return m_head[size_t(offset - m_headOffset)];
    return -1;
}

void BoardSession::applyPacket(const DevicePacket::ParsedPacket &p)
{
    using namespace DevicePacket;
    switch (p.command) {
    case OutputStart:
        m_panel.outputOn = true;
        beginRun();
        break;
    case OutputStop:
        m_panel.outputOn = false;
        break;
    case VideoFrame:
    case StillFrame: {
        if (m_panel.frame.isNull())
            m_panel.frame = QImage(kFrameSide, kFrameSide, QImage::Format_Grayscale8);
        // Pixels are two bytes, the gray level in the second one.
        const auto *src = reinterpret_cast<const uchar *>(p.bytes.constData()) + 2;
        for (int y = 0; y < kFrameSide; ++y) {
            uchar *row = m_panel.frame.scanLine(y);
            const uchar *in = src + qsizetype(y) * kFrameSide * 2 + 1;
            for (int x = 0; x < kFrameSide; ++x)
                row[x] = in[2 * x];
        }
        quint32 crc = 0;
        for (int y = 0; y < kFrameSide; ++y)
            crc = Patterns::crc32(m_panel.frame.constScanLine(y), kFrameSide, crc);
        m_panel.frameChecksum = crc;
        m_panel.frameCommand = p.command;
        ++m_counts.frames;
        // A still frame is one picture, not a stream: it has no rate.
        if (p.command == VideoFrame)
            noteFrame(m_now);
        break;
    }
    case VoltageTable:
        m_panel.voltages = decodeVoltageTables(p.bytes);
        break;
    case Timing:
        m_panel.timing = decodeTiming(p.bytes);
        break;
    case Calibration:
        m_panel.calibration = decodeCalibration(p.bytes, &m_panel.calibrationWord);
        break;
    default:
        break;
    }
}

void BoardSession::beginRun()
{
    m_intervals.clear();
    m_intervalNext = 0;
    m_frameTimes.clear();
    m_frameNext = 0;
    m_lastFrameUs = -1;
    m_counts.runFrames = 0;
}

void BoardSession::noteFrame(qint64 us)
{
    ++m_counts.runFrames;
    if (m_lastFrameUs >= 0) {
        const qint64 interval = us - m_lastFrameUs;
        if (int(m_intervals.size()) < kIntervalHistory)
            m_intervals.push_back(interval);
        else
            m_intervals[size_t(m_intervalNext)] = interval;
        m_intervalNext = (m_intervalNext + 1) % kIntervalHistory;
    }
    m_lastFrameUs = us;
    if (int(m_frameTimes.size()) < kFrameTimes)
        m_frameTimes.push_back(us);
    else
        m_frameTimes[size_t(m_frameNext)] = us;
    m_frameNext = (m_frameNext + 1) % kFrameTimes;
}

void BoardSession::noteBytes(qint64 us, qsizetype n)
{
    m_counts.bytes += quint64(n);
    const qint64 key = us / kRateBucketUs;
    const auto idx = size_t(key % kRateBuckets);
    if (m_bucketKey[idx] != key) {
        m_bucketKey[idx] = key;
        m_bucketBytes[idx] = 0;
    }
    m_bucketBytes[idx] += quint64(n);
}

SessionStats BoardSession::stats(qint64 nowUs) const
{
    SessionStats s = m_counts;

    // Frames in the last window, newest first.
    const int stored = int(m_frameTimes.size());
    int inWindow = 0;
    qint64 newest = 0, oldest = 0;
    for (int i = 0; i < stored; ++i) {
        const int idx = ((m_frameNext - 1 - i) % kFrameTimes + kFrameTimes) % kFrameTimes;
        if (idx >= stored)
            break;
        const qint64 t = m_frameTimes[size_t(idx)];
        if (nowUs - t > kFpsWindowUs)
            break;
        if (inWindow == 0)
            newest = t;
        oldest = t;
        ++inWindow;
    }
    if (inWindow >= 2 && newest > oldest)
        s.fps = double(inWindow - 1) * kUsPerSecond / double(newest - oldest);
    else
        s.fps = double(inWindow) * kUsPerSecond / kFpsWindowUs;

    s.intervalP50Ms = percentile(m_intervals, 0.50) / 1000.0;
    s.intervalP99Ms = percentile(m_intervals, 0.99) / 1000.0;

    const qint64 nowKey = nowUs / kRateBucketUs;
    quint64 recent = 0;
    for (int i = 0; i < kRateBuckets; ++i)
        if (m_bucketKey[size_t(i)] > nowKey - kRateBuckets && m_bucketKey[size_t(i)] <= nowKey)
            recent += m_bucketBytes[size_t(i)];
    const qint64 windowUs = std::min<qint64>((kRateBuckets - 1) * kRateBucketUs + nowUs % kRateBucketUs,
                                             std::max<qint64>(nowUs, 1));
    s.bytesPerSecond = double(recent) * kUsPerSecond / double(std::max<qint64>(windowUs, 1));
    return s;
}

} // namespace emulator
