#include "panel_output.h"

#include "device_packet.h"
#include "panel_link.h"
#include "videothread.h"

#include <QThread>

namespace Cli {

namespace {
const QString kOutputStart = QStringLiteral("output start");
const QString kOutputStop = QStringLiteral("output stop");
const QString kFrame = QStringLiteral("frame");
constexpr double kMsPerSecond = 1000.0;
} // namespace

PanelOutput::PanelOutput(PanelLink &link, QObject *parent) : QObject(parent), m_link(link) {}

PanelOutput::~PanelOutput()
{
    stopThread();
}

int PanelOutput::frames() const
{
    return m_thread ? int(m_thread->health().sent()) : m_frames;
}

double PanelOutput::seconds() const
{
    const qint64 ms = m_thread ? m_clock.elapsed() : m_playedMs;
    return double(ms) / kMsPerSecond;
}

double PanelOutput::deliveredFps() const
{
    const double s = seconds();
    return s > 0 ? frames() / s : 0.0;
}

Outcome PanelOutput::show(const ShowRequest &request)
{
    return request.kind == ShowRequest::Kind::Video ? startVideo(request) : showStill(request);
}

Outcome PanelOutput::startOutput()
{
    if (Outcome bad = m_link.write(DevicePacket::outputStart(), kOutputStart))
        return bad;
    QThread::msleep(static_cast<unsigned long>(DevicePacket::kOutputStartPause.count()));
    return std::nullopt;
}

Outcome PanelOutput::showStill(const ShowRequest &request)
{
    const QByteArray frame = stillFrame(request);
    if (m_state == State::Video) {
        if (Outcome bad = stop())
            return bad;
    }
    if (m_state == State::Idle) {
        if (Outcome bad = startOutput())
            return bad;
        m_state = State::Still;
    }
    m_showing = describe(request);
    if (Outcome bad = m_link.write(frame, kFrame)) {
        // The board has its output on without the frame: switch it off if it still listens.
        if (m_link.isOpen())
            m_link.write(DevicePacket::outputStop(), kOutputStop);
        m_state = State::Idle;
        return bad;
    }
    return std::nullopt;
}

Outcome PanelOutput::startVideo(const ShowRequest &request)
{
    // Opened before anything is sent: a file that does not open leaves the panel as it is.
    auto thread = std::make_unique<VideoThread>(request.source, request.fps, request.loop);
    if (!thread->opened())
        return fail(ExitStatus::BadMedia,
                    QStringLiteral("the video cannot be opened: %1").arg(request.source));
    if (Outcome bad = stop())
        return bad;
    if (Outcome bad = startOutput())
        return bad;

    m_thread = std::move(thread);
    m_state = State::Video;
    m_showing = describe(request);
    m_frames = 0;
    m_playedMs = 0;
    m_playbackError.reset();
    // No preview is wanted: the thread stops making them once two are out and unreleased.
    VideoThread *t = m_thread.get();
    connect(t, &VideoThread::frameStop, this, [this, t] {
        if (m_thread.get() == t)
            onFrameStop();
    });
    // The thread has ended by itself: the board stopped taking frames, and nothing more goes to it.
    connect(t, &VideoThread::linkFailed, this, [this, t](qint64 frame, WriteFailure failure) {
        if (m_thread.get() != t)
            return;
        stopThread();
        m_state = State::Idle;
        // As the window does with a lost board: closed without a packet, nothing more is sent.
        m_link.drop();
        // A time-out closes the link too (a torn frame must not be followed by another), but the
        // board is still there: say so rather than that it was lost.
        const QString text =
            failure == WriteFailure::TimedOut
                ? QStringLiteral("board %1 did not take frame %2 of the video within the write time-out; "
                                 "the link was closed to keep a torn frame off the panel")
                      .arg(m_link.serial())
                      .arg(frame)
                : QStringLiteral("board %1 was lost at frame %2 of the video: %3")
                      .arg(m_link.serial())
                      .arg(frame)
                      .arg(QString::fromLatin1(writeFailureText(failure)));
        m_playbackError = fail(ExitStatus::WriteFailed, text);
        emit playbackEnded(m_playbackError);
    });
    m_clock.start();
    t->start();
    return std::nullopt;
}

void PanelOutput::onFrameStop()
{
    stopThread();
    m_state = State::Idle;
    const Outcome result = m_link.write(DevicePacket::outputStop(), kOutputStop);
    m_playbackError = result;
    emit playbackEnded(result);
}

void PanelOutput::stopThread()
{
    if (!m_thread)
        return;
    m_playedMs = m_clock.elapsed();
    m_thread->stop();
    disconnect(m_thread.get(), nullptr, this, nullptr);
    // Once run() has returned nothing more is written, and the count is final.
    m_thread->wait();
    m_frames = int(m_thread->health().sent());
    m_thread.reset();
}

Outcome PanelOutput::stop()
{
    stopThread();
    if (m_state == State::Idle)
        return std::nullopt;
    m_state = State::Idle;
    return m_link.write(DevicePacket::outputStop(), kOutputStop);
}

} // namespace Cli
