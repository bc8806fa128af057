#include "panel_session.h"

#include "device_packet.h"
#include "frame_source.h"
#include "pattern_source.h"
#include "videothread.h"

#include <QDir>
#include <QThread>

#include <chrono>

namespace Session {

namespace {

// The playback ids of every session in the process, so that no two playbacks share one.
quint64 nextPlaybackId()
{
    static quint64 last = 0;
    return ++last;
}

qint64 steadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString fileText(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

Outcome linkFailure(const QByteArray &packet, const WriteResult &result, QString words)
{
    Outcome o;
    o.kind = Outcome::Kind::LinkFailure;
    o.packet = packet;
    o.cause = result;
    o.words = std::move(words);
    return o;
}

} // namespace

QString packetName(const QByteArray &packet)
{
    const char *name = packet.size() > 1 ? DevicePacket::commandName(std::uint8_t(packet.at(1))) : nullptr;
    return QString::fromLatin1(name ? name : "unknown");
}

OpenedVideo::OpenedVideo() = default;
OpenedVideo::~OpenedVideo() = default;
OpenedVideo::OpenedVideo(OpenedVideo &&) noexcept = default;
OpenedVideo &OpenedVideo::operator=(OpenedVideo &&) noexcept = default;

Outcome OpenedVideo::open(const VideoRequest &request, OpenedVideo &out)
{
    auto thread = std::make_unique<VideoThread>(request.file, request.fps, request.loop);
    if (!thread->opened())
        return Outcome::refused(Outcome::Refusal::VideoNotOpened,
                                QStringLiteral("the video cannot be opened: %1").arg(fileText(request.file)));
    if (thread->openOutcome() == Media::OpenOutcome::NoFrameDecodes)
        return Outcome::refused(Outcome::Refusal::NoFrameDecodes,
                                QStringLiteral("%1: %2").arg(QString::fromLatin1(Media::kNoFrameDecodes),
                                                             fileText(request.file)));
    out.m_request = request;
    out.m_thread = std::move(thread);
    return Outcome::ok();
}

void OpenedVideo::setRate(int fps, bool loop)
{
    m_request.fps = fps;
    m_request.loop = loop;
    if (m_thread)
        m_thread->setRate(fps, loop);
}

Media::VideoFacts OpenedVideo::facts() const
{
    return m_thread ? m_thread->facts() : Media::VideoFacts{};
}

bool OpenedVideo::firstFrame(const Media::FrameShaping &shaping, cv::Mat &panel)
{
    if (!m_thread || !m_thread->firstFrame(shaping.fit, panel))
        return false;
    shaping.finish(panel);
    return true;
}

void OpenedVideo::moveToThread(QThread *target)
{
    if (m_thread)
        m_thread->moveToThread(target);
}

PanelSession::PanelSession(QObject *parent) : QObject(parent) {}

PanelSession::~PanelSession()
{
    if (m_link.isOpen() && !m_panel.isIdle())
        close();
    stopThread();
}

void PanelSession::setPanelStep(std::shared_ptr<const Media::PanelStep> step)
{
    m_shaping.step = std::move(step);
}

PlaybackCount PanelSession::playback() const
{
    if (!m_thread)
        return m_lastPlayback;
    return {m_thread->health().sent(), m_thread->health().failed(), m_playClock.elapsed(),
            m_thread->decoderThreads(), m_thread->decoderThreadsAtOpen()};
}

QList<BoardInfo> PanelSession::boards() const
{
    return PortManager::instance()->listBoards();
}

bool PanelSession::refusesWithoutBoard() const
{
    return !m_link.isOpen() && m_withoutBoard == WithoutBoard::Refuse;
}

void PanelSession::setPanel(const PanelContent &panel)
{
    m_panel = panel;
    emit stateChanged();
}

Outcome PanelSession::open(const QString &serial, OpenCheck check)
{
    if (m_link.isOpen())
        return Outcome::refused(Outcome::Refusal::AlreadyOpen,
                                QStringLiteral("board %1 is already open").arg(m_link.serial));
    const QString inUse =
        QStringLiteral("board %1 is in use by the window, another vexora-cli or another program").arg(serial);
    PortManager *port = PortManager::instance();
    if (check == OpenCheck::ListFirst) {
        const QList<BoardInfo> listed = port->listBoards();
        const auto board = std::find_if(listed.begin(), listed.end(),
                                        [&](const BoardInfo &b) { return b.serial == serial; });
        if (board == listed.end())
            return Outcome::refused(Outcome::Refusal::NoBoard,
                                    QStringLiteral("no board with serial %1 is attached").arg(serial));
        if (board->inUse)
            return Outcome::refused(Outcome::Refusal::InUse, inUse);
    }
    if (!port->openDevice(serial)) {
        const OpenFailure failure = port->lastOpenFailure();
        Outcome refused;
        // It may have been taken, or gone, between a listing and the open.
        if (failure == OpenFailure::Busy) {
            refused = Outcome::refused(Outcome::Refusal::InUse, inUse);
        } else if (failure == OpenFailure::NotFound) {
            refused =
                Outcome::refused(Outcome::Refusal::NoBoard, QStringLiteral("board %1 went away").arg(serial));
        } else {
            QString words = QStringLiteral("board %1 cannot be opened").arg(serial);
            if (const char *advice = openFailureAdvice(failure))
                words += QStringLiteral(": ") +
                         QString::fromLatin1(advice).replace(QLatin1Char('\n'), QLatin1Char(' '));
            refused = Outcome::refused(Outcome::Refusal::OpenFailed, words);
        }
        refused.openFailure = failure;
        return refused;
    }
    m_link = LinkState{LinkState::Kind::Open, serial, {}};
    m_framesTaken = 0;
    emit stateChanged();
    Outcome marked = write(DevicePacket::connectionMark());
    // A board that does not take the mark is not open for anything: every later action would wait
    // out a time-out of its own on it. Closed again, without a packet.
    if (!marked.taken() && m_link.isOpen()) {
        const bool timedOut = marked.cause.failure == WriteFailure::TimedOut;
        if (timedOut)
            marked.words =
                QStringLiteral("board %1 did not take the connection mark within the write time-out")
                    .arg(serial);
        marked.linkClosed = true;
        closeLink(timedOut ? LinkState::Kind::TimedOut : LinkState::Kind::Lost, marked.words);
    }
    return marked;
}

Outcome PanelSession::close()
{
    if (!m_link.isOpen())
        return Outcome::ok();
    const bool showing = !m_panel.isIdle();
    stopThread();
    Outcome result = showing ? write(DevicePacket::outputStop()) : Outcome::ok();
    if (result.taken())
        result = write(DevicePacket::connectionMark());
    if (m_link.isOpen()) {
        PortManager::instance()->closeDevice();
        m_link = LinkState{};
    }
    m_panel = PanelContent{};
    emit stateChanged();
    return result;
}

void PanelSession::boardGone(const QString &why)
{
    if (m_link.isOpen())
        closeLink(LinkState::Kind::Lost, why);
}

void PanelSession::closeLink(LinkState::Kind kind, const QString &why)
{
    const QString serial = m_link.serial;
    // Marked closed first: the faces' handlers may run an event loop in which the same loss is
    // reported again.
    m_link = LinkState{kind, serial, why};
    stopThread();
    PortManager::instance()->closeDevice();
    m_panel = PanelContent{};
    emit linkLost(m_link);
    emit stateChanged();
}

Outcome PanelSession::write(const QByteArray &packet)
{
    if (!m_link.isOpen()) {
        if (m_withoutBoard == WithoutBoard::Refuse)
            return Outcome::refused(
                Outcome::Refusal::NotOpen,
                QStringLiteral("no board is open for the %1 packet").arg(packetName(packet)));
        // Handed to the port manager all the same, which drops it with no board open (the
        // window's way since it was first written); its result does not matter to a preview.
        PortManager::instance()->writeData(packet);
        return Outcome::ok();
    }
    const WriteResult result = PortManager::instance()->writeData(packet);
    if (result)
        return Outcome::ok();
    Outcome failed = linkFailure(
        packet, result,
        QStringLiteral("board %1 did not take the %2 packet: %3")
            .arg(m_link.serial, packetName(packet), QString::fromLatin1(writeFailureText(result.failure))));
    // A torn packet closes the link as a lost board does: the board would take the next packet's
    // bytes as the rest of it. NotOpen while the session counts the board open: another writer
    // lost the link meanwhile.
    if (result.linkLost && result.failure == WriteFailure::TimedOut) {
        failed.linkClosed = true;
        closeLink(LinkState::Kind::TimedOut, failed.words);
    } else if (result.linkLost || result.failure == WriteFailure::BoardGone ||
               result.failure == WriteFailure::NotOpen) {
        failed.linkClosed = true;
        closeLink(LinkState::Kind::Lost, failed.words);
    }
    return failed;
}

void PanelSession::noteFrame()
{
    // Without a board (a face that only previews) no frame was taken.
    if (m_link.isOpen())
        emit frameTaken(++m_framesTaken, steadyMicroseconds(), m_panel.crc32);
}

Outcome PanelSession::startOutput()
{
    Outcome result = write(DevicePacket::outputStart());
    if (result.taken())
        QThread::msleep(static_cast<unsigned long>(DevicePacket::kOutputStartPause.count()));
    return result;
}

QList<QByteArray> PanelSession::settingsPackets(const DevicePacket::PanelSettings &settings)
{
    return DevicePacket::settingsPackets(settings);
}

Outcome PanelSession::sendSettings(const DevicePacket::PanelSettings &settings, int *taken)
{
    if (taken)
        *taken = 0;
    if (refusesWithoutBoard())
        return write(DevicePacket::settingsPackets(settings).first());
    Outcome result = stop();
    for (const QByteArray &packet : DevicePacket::settingsPackets(settings)) {
        if (!result.taken())
            break;
        result = write(packet);
        if (result.taken() && taken)
            ++*taken;
    }
    return result;
}

Outcome PanelSession::stop()
{
    stopThread();
    if (m_panel.isIdle())
        return Outcome::ok();
    Outcome result = write(DevicePacket::outputStop());
    if (result.taken())
        setPanel(PanelContent{});
    return result;
}

Outcome PanelSession::beginStills(StillStart start)
{
    if (refusesWithoutBoard())
        return write(DevicePacket::outputStart());
    if (!m_panel.isIdle() && !m_panel.isStill()) {
        if (Outcome bad = stop(); !bad.taken())
            return bad;
    }
    if (m_panel.awaitsFrame() || (!m_panel.isIdle() && start == StillStart::IfIdle))
        return Outcome::ok();
    Outcome result = startOutput();
    if (result.taken()) {
        PanelContent next;
        next.kind = PanelContent::Kind::Pattern;
        setPanel(next);
    }
    return result;
}

Outcome PanelSession::showStill(const QByteArray &frame, StillStart start, const PanelContent &next)
{
    if (refusesWithoutBoard())
        return write(DevicePacket::outputStart());
    // Anything but a still ends first; a still after a still sends its frame only, unless asked.
    if (!m_panel.isIdle() && !m_panel.isStill()) {
        if (Outcome bad = stop(); !bad.taken())
            return bad;
    }
    if (m_panel.isIdle() || (start == StillStart::Always && !m_panel.awaitsFrame())) {
        if (Outcome bad = startOutput(); !bad.taken())
            return bad;
    }
    Outcome result = write(frame);
    // The panel changes only once the board took the frame; one it did not take leaves the
    // content as it was (a lost link has made it idle).
    if (result.taken()) {
        PanelContent shown = next;
        shown.crc32 = Media::frameChecksum(frame);
        setPanel(shown);
        noteFrame();
    }
    return result;
}

Outcome PanelSession::showPattern(const Patterns::Pattern &pattern, StillStart start)
{
    // Its first frame alone would be a still that the pattern never is.
    if (Patterns::isTemporal(pattern))
        return Outcome::refused(Outcome::Refusal::NeedsFrameRate,
                                QStringLiteral("%1 changes from frame to frame: it plays at a frame rate")
                                    .arg(Patterns::toText(pattern)));
    PanelContent next;
    next.kind = PanelContent::Kind::Pattern;
    next.pattern = Patterns::toText(pattern);
    return showStill(Media::patternFrame(pattern, m_shaping), start, next);
}

Outcome PanelSession::showPicture(const QString &file, const cv::Mat &gray, Media::PanelFit fit,
                                  StillStart start)
{
    m_shaping.fit = fit;
    PanelContent next;
    next.kind = PanelContent::Kind::Picture;
    next.file = file;
    next.fit = fit;
    const Outcome result = showStill(Media::pictureFrame(gray, m_shaping), start, next);
    if (result.taken())
        m_picture = gray;
    return result;
}

Outcome PanelSession::setFit(Media::PanelFit fit)
{
    m_shaping.fit = fit;
    if (m_panel.kind != PanelContent::Kind::Picture || m_panel.fit == fit)
        return Outcome::ok();
    PanelContent next = m_panel;
    next.fit = fit;
    const QByteArray frame = Media::pictureFrame(m_picture, m_shaping);
    Outcome result = write(frame);
    if (result.taken()) {
        next.crc32 = Media::frameChecksum(frame);
        setPanel(next);
        noteFrame();
    }
    return result;
}

Outcome PanelSession::startVideo(const VideoRequest &request)
{
    if (refusesWithoutBoard())
        return write(DevicePacket::outputStart());
    OpenedVideo video;
    if (Outcome bad = OpenedVideo::open(request, video); !bad.taken())
        return bad;
    return startVideo(std::move(video));
}

Outcome PanelSession::startVideo(OpenedVideo video)
{
    if (!video.isOpen())
        return Outcome::refused(
            Outcome::Refusal::VideoNotOpened,
            QStringLiteral("the video cannot be opened: %1").arg(fileText(video.m_request.file)));
    // An open made on another thread comes moved to this one (OpenedVideo::moveToThread), so that
    // the playback's signals and deletion go through this thread's loop.
    Q_ASSERT(video.m_thread->thread() == thread());
    const VideoRequest &request = video.m_request;
    m_shaping.fit = request.fit;
    PanelContent next;
    next.kind = PanelContent::Kind::Video;
    next.file = request.file;
    next.fit = request.fit;
    next.fps = request.fps;
    next.loop = request.loop;
    next.clipFps = video.m_thread->facts().fps;
    return startThread(std::move(video.m_thread), next);
}

Outcome PanelSession::play(std::unique_ptr<Media::FrameSource> source, const QString &what, int fps,
                           bool loop)
{
    PanelContent next;
    next.kind = PanelContent::Kind::Video;
    next.file = what;
    next.fit = m_shaping.fit;
    next.fps = std::max(fps, DevicePacket::kMinFrameRate);
    next.loop = loop;
    return startThread(std::make_unique<VideoThread>(std::move(source), next.fps, loop), next);
}

Outcome PanelSession::playPattern(const Patterns::Pattern &pattern, int fps, qint64 frames)
{
    PanelContent next;
    next.kind = PanelContent::Kind::Video;
    next.pattern = Patterns::toText(pattern);
    next.fit = m_shaping.fit;
    next.fps = std::max(fps, DevicePacket::kMinFrameRate);
    return startThread(std::make_unique<VideoThread>(std::make_unique<Media::PatternSource>(pattern, frames),
                                                     next.fps, false),
                       next);
}

Outcome PanelSession::startThread(std::unique_ptr<VideoThread> thread, PanelContent next)
{
    if (refusesWithoutBoard())
        return write(DevicePacket::outputStart());
    if (Outcome bad = stop(); !bad.taken())
        return bad;
    // The board's pause runs on the playback's clock: the first frames decode meanwhile, and the
    // first goes out once it is over.
    if (Outcome bad = write(DevicePacket::outputStart()); !bad.taken())
        return bad;
    thread->setFirstDue(std::chrono::steady_clock::now() + DevicePacket::kOutputStartPause);
    thread->setShaping(m_shaping);

    m_thread = std::move(thread);
    const quint64 id = nextPlaybackId();
    next.playbackId = id;
    m_lastPlaybackId = id;
    m_lastPlayback = {};
    VideoThread *t = m_thread.get();
    // Queued: they come from the playback's thread, and may still be on their way after it is
    // gone; the id drops those of an earlier playback.
    connect(t, &VideoThread::frameReady, this, [this, id](QImage frame) {
        if (id == m_panel.playbackId)
            emit previewReady(std::move(frame));
    });
    connect(t, &VideoThread::frameTaken, this, [this, id](qint64, qint64 microseconds, quint32 crc) {
        if (id != m_panel.playbackId)
            return;
        m_panel.crc32 = crc;
        emit frameTaken(++m_framesTaken, microseconds, crc);
    });
    connect(t, &VideoThread::frameStop, this, [this, id] { onFrameStop(id); });
    connect(t, &VideoThread::linkFailed, this,
            [this, id](qint64 frame, WriteFailure failure) { onPlaybackFailed(id, frame, failure); });
    m_playClock.start();
    setPanel(next);
    t->start();
    return Outcome::ok();
}

void PanelSession::onFrameStop(quint64 id)
{
    if (id != m_panel.playbackId)
        return;
    stopThread();
    // The end of the file: the output stop follows, whatever it gives.
    m_panel = PanelContent{};
    emit stateChanged();
    const Outcome result = write(DevicePacket::outputStop());
    emit playbackEnded(result);
}

void PanelSession::onPlaybackFailed(quint64 id, qint64 frame, WriteFailure failure)
{
    if (id != m_panel.playbackId)
        return;
    WriteResult cause;
    cause.failure = failure;
    cause.linkLost = true;
    // A time-out closes the link too (a torn frame must not be followed by another), but the board
    // is still there: say so rather than that it was lost.
    const bool timedOut = failure == WriteFailure::TimedOut;
    Outcome failed = linkFailure(
        {}, cause,
        timedOut ? QStringLiteral("board %1 did not take frame %2 of the video within the write time-out; "
                                  "the link was closed to keep a torn frame off the panel")
                       .arg(m_link.serial)
                       .arg(frame)
                 : QStringLiteral("board %1 was lost at frame %2 of the video: %3")
                       .arg(m_link.serial)
                       .arg(frame)
                       .arg(QString::fromLatin1(writeFailureText(failure))));
    failed.frame = frame;
    failed.linkClosed = m_link.isOpen();
    // As a lost board: closed without a packet, nothing more is sent.
    if (m_link.isOpen())
        closeLink(timedOut ? LinkState::Kind::TimedOut : LinkState::Kind::Lost, failed.words);
    else
        stopThread();
    m_panel = PanelContent{};
    emit playbackEnded(failed);
}

void PanelSession::stopThread()
{
    if (!m_thread)
        return;
    m_thread->stop();
    disconnect(m_thread.get(), nullptr, this, nullptr);
    // Once run() has returned nothing more is written, and the count is final.
    m_thread->wait();
    m_lastPlayback = {m_thread->health().sent(), m_thread->health().failed(), m_playClock.elapsed(),
                      m_thread->decoderThreads(), m_thread->decoderThreadsAtOpen()};
    m_thread.reset();
}

void PanelSession::releasePreview(const QImage &frame)
{
    if (m_thread)
        m_thread->releasePreview(frame);
}

} // namespace Session
