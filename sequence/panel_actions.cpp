/*
 * Puts checked requests on the panel through a PanelSession and waits for what comes next.
 * openBoard(), show() and waitOn() take the session from their caller and keep nothing themselves.
 * Session outcomes pass through fromSession(), which turns a refusal or link failure into an exit
 * status with the session's words, so callers above need not know the session's own enums. The
 * Interrupt is the one piece of lasting state: once requested it stays so, and later waits with it
 * return at once.
 */
#include "panel_actions.h"

#include "panel_session.h"
#include "port_manager.h"

#include <QEventLoop>
#include <QTimer>

namespace Cli {

namespace {

// Expects an outcome that was not taken. A link failure is decided first, whatever the refusal
// field holds; AlreadyOpen and None end in the general Failure.
ExitStatus statusOf(const Session::Outcome &outcome)
{
    using Refusal = Session::Outcome::Refusal;
    if (outcome.kind == Session::Outcome::Kind::LinkFailure)
        return ExitStatus::WriteFailed;
    switch (outcome.refusal) {
    case Refusal::NotOpen:
        return ExitStatus::WriteFailed;
    case Refusal::NoBoard:
        return ExitStatus::NoBoard;
    case Refusal::InUse:
        return ExitStatus::InUse;
    case Refusal::OpenFailed:
        return ExitStatus::OpenFailed;
    case Refusal::VideoNotOpened:
    case Refusal::NoFrameDecodes:
        return ExitStatus::BadMedia;
    case Refusal::NeedsFrameRate:
        return ExitStatus::Usage;
    case Refusal::AlreadyOpen:
    case Refusal::None:
        break;
    }
    return ExitStatus::Failure;
}

} // namespace

void Interrupt::request()
{
    if (m_requested)
        return;
    // Set before the signal, so a slot that asks requested() already sees true.
    m_requested = true;
    emit requestedNow();
}

WaitEnd waitOn(Session::PanelSession &session, Interrupt &interrupt,
               std::optional<std::chrono::milliseconds> limit, Outcome *ended)
{
    // The signal comes once per Interrupt, so a request made before this call would not wake the
    // loop below; without a limit the wait could then go on for ever.
    if (interrupt.requested())
        return WaitEnd::Interrupted;
    // Video also stands for a temporal pattern being played. Such a panel goes on to the event
    // loop even with a limit of 0, where a still one returns here.
    if (session.panel().kind != Session::PanelContent::Kind::Video && limit && limit->count() <= 0)
        return WaitEnd::TimeUp;
    QEventLoop loop;
    WaitEnd end = WaitEnd::TimeUp;
    QTimer timer;
    timer.setSingleShot(true);
    // Qt's default coarse timer may stray by 5 %, which is 500 ms on a wait of 10 s.
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        end = WaitEnd::TimeUp;
        loop.quit();
    });
    QObject::connect(&session, &Session::PanelSession::playbackEnded, &loop,
                     [&](const Session::Outcome &outcome) {
                         // Set without looking at the earlier value, so a link loss noted just
                         // before gives way to the playback's own end. `ended` is written here
                         // only and stays untouched on the other ends.
                         end = WaitEnd::PlaybackEnded;
                         if (ended)
                             *ended = fromSession(outcome);
                         loop.quit();
                     });
    QObject::connect(&interrupt, &Interrupt::requestedNow, &loop, [&] {
        end = WaitEnd::Interrupted;
        loop.quit();
    });
    QObject::connect(&session, &Session::PanelSession::linkLost, &loop, [&] {
        // A playback's loss comes as its end, with the failure.
        if (end != WaitEnd::PlaybackEnded)
            end = WaitEnd::LinkLost;
        loop.quit();
    });
    if (limit)
        timer.start(*limit);
    loop.exec();
    return end;
}

Outcome fromSession(const Session::Outcome &outcome)
{
    if (outcome.taken())
        return std::nullopt;
    return fail(statusOf(outcome), outcome.words);
}

QString boardKindText(const BoardInfo &board)
{
    switch (board.kind) {
    case BoardInfo::Kind::UsbFt232h:
        return QStringLiteral("USB FT232H");
    case BoardInfo::Kind::UsbFt2232h:
        // The last character of the serial tells the chip's channel: a serial ending in B gives
        // "USB FT2232H B".
        return QStringLiteral("USB FT2232H ") + board.serial.right(1);
    case BoardInfo::Kind::Emulated:
        return QStringLiteral("emulated");
    case BoardInfo::Kind::Other:
        break;
    }
    return QStringLiteral("other FTDI");
}

QString boardKind(const QString &serial)
{
    for (const BoardInfo &board : PortManager::instance()->listBoards())
        if (board.serial == serial)
            return boardKindText(board);
    return {};
}

Outcome openBoard(Session::PanelSession &session, const QString &serial)
{
    const Session::Outcome opened = session.open(serial, Session::PanelSession::OpenCheck::ListFirst);
    Outcome result = fromSession(opened);
    // Not listed at all (rather than gone while opening): say where the serials are.
    if (result && opened.refusal == Session::Outcome::Refusal::NoBoard &&
        opened.openFailure == OpenFailure::None)
        result->message += QStringLiteral(" (vexora-cli list shows the boards)");
    return result;
}

// A stop gets the general Failure too, so a caller that treats it differently has to look at
// result.failure itself.
Error measureFailure(const Measure::RunResult &result)
{
    switch (result.failure) {
    case Measure::RunResult::Failure::Meter:
        return fail(ExitStatus::MeterFailed, result.error);
    case Measure::RunResult::Failure::Board:
        return fail(ExitStatus::WriteFailed, result.error);
    case Measure::RunResult::Failure::Stopped:
    case Measure::RunResult::Failure::None:
        break;
    }
    return fail(ExitStatus::Failure, result.error);
}

QJsonObject readingJson(const Measure::Reading &reading, int count)
{
    return QJsonObject{{QStringLiteral("Y"), Measure::jsonNumber(reading.Y)},
                       {QStringLiteral("x"), Measure::jsonNumber(reading.x)},
                       {QStringLiteral("y"), Measure::jsonNumber(reading.y)},
                       {QStringLiteral("count"), count}};
}

Outcome show(Session::PanelSession &session, const ShowRequest &request)
{
    switch (request.kind) {
    case ShowRequest::Kind::Pattern:
        if (Patterns::isTemporal(request.pattern))
            return fromSession(session.playPattern(request.pattern, request.fps, request.frames));
        return fromSession(session.showPattern(request.pattern));
    case ShowRequest::Kind::Picture:
        return fromSession(session.showPicture(request.source, request.picture, request.fit));
    case ShowRequest::Kind::Video:
        break;
    }
    // Moving the video out uses up the open for each copy of the request, since copies share the
    // pointer. The fit is set now because the check opened the file without one.
    if (request.opened && request.opened->isOpen()) {
        Session::OpenedVideo video = std::move(*request.opened);
        video.setFit(request.fit);
        return fromSession(session.startVideo(std::move(video)));
    }
    Session::VideoRequest video;
    video.file = request.source;
    video.fps = request.fps;
    video.loop = request.loop;
    video.fit = request.fit;
    return fromSession(session.startVideo(video));
}

} // namespace Cli
