#include "actions.h"

#include "log_manager.h"
#include "panel_session.h"
#include "port_manager.h"
#include "serve.h"

#include <QDir>
#include <QEventLoop>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>

namespace Cli {

namespace {

constexpr double kMsPerSecond = 1000.0;

QString kindText(const BoardInfo &board)
{
    switch (board.kind) {
    case BoardInfo::Kind::UsbFt232h:
        return QStringLiteral("USB FT232H");
    case BoardInfo::Kind::UsbFt2232h:
        return QStringLiteral("USB FT2232H ") + board.serial.right(1);
    case BoardInfo::Kind::Emulated:
        return QStringLiteral("emulated");
    case BoardInfo::Kind::Other:
        break;
    }
    return QStringLiteral("other FTDI");
}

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
    m_requested = true;
    emit requestedNow();
}

WaitEnd waitOn(Session::PanelSession &session, Interrupt &interrupt,
               std::optional<std::chrono::milliseconds> limit, Outcome *ended)
{
    if (interrupt.requested())
        return WaitEnd::Interrupted;
    if (session.panel().kind != Session::PanelContent::Kind::Video && limit && limit->count() <= 0)
        return WaitEnd::TimeUp;
    QEventLoop loop;
    WaitEnd end = WaitEnd::TimeUp;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        end = WaitEnd::TimeUp;
        loop.quit();
    });
    QObject::connect(&session, &Session::PanelSession::playbackEnded, &loop,
                     [&](const Session::Outcome &outcome) {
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

QString outputText(const Session::PanelSession &session)
{
    if (session.panel().isStill())
        return QStringLiteral("still");
    if (session.panel().kind == Session::PanelContent::Kind::Video)
        return QStringLiteral("video");
    return QStringLiteral("idle");
}

double playedSeconds(const Session::PanelSession &session)
{
    return double(session.playback().ms) / kMsPerSecond;
}

double deliveredFps(const Session::PanelSession &session)
{
    const double s = playedSeconds(session);
    return s > 0 ? double(session.playback().taken) / s : 0.0;
}

QJsonArray boardsJson()
{
    QJsonArray boards;
    for (const BoardInfo &board : PortManager::instance()->listBoards()) {
        QJsonObject entry{{QStringLiteral("serial"), board.serial},
                          {QStringLiteral("kind"), kindText(board)},
                          {QStringLiteral("inUse"), board.inUse}};
        const QJsonObject served = servedBy(board.serial);
        if (!served.isEmpty())
            entry.insert(QStringLiteral("served"), served);
        boards.append(entry);
    }
    return boards;
}

QString boardKind(const QString &serial)
{
    for (const BoardInfo &board : PortManager::instance()->listBoards())
        if (board.serial == serial)
            return kindText(board);
    return {};
}

QString boardsTable()
{
    const QList<BoardInfo> boards = PortManager::instance()->listBoards();
    if (boards.isEmpty())
        return QStringLiteral("no boards attached\n");
    const QString serialHead = QStringLiteral("SERIAL");
    const QString kindHead = QStringLiteral("KIND");
    qsizetype serialWidth = serialHead.size();
    qsizetype kindWidth = kindHead.size();
    for (const BoardInfo &board : boards) {
        serialWidth = std::max(serialWidth, board.serial.size());
        kindWidth = std::max(kindWidth, kindText(board).size());
    }
    QString table = serialHead.leftJustified(serialWidth + 2) + kindHead.leftJustified(kindWidth + 2) +
                    QStringLiteral("STATE\n");
    for (const BoardInfo &board : boards)
        table += board.serial.leftJustified(serialWidth + 2) + kindText(board).leftJustified(kindWidth + 2) +
                 (board.inUse ? QStringLiteral("in use\n") : QStringLiteral("free\n"));
    return table;
}

QString logProblem()
{
    LogManager *log = LogManager::instance();
    return log ? log->fileProblem() : QString();
}

void tellLogProblem()
{
    static bool told = false;
    const QString problem = logProblem();
    if (told || problem.isEmpty())
        return;
    told = true;
    const QByteArray text = QStringLiteral("vexora-cli: %1 (%2); the board's work goes on without it\n")
                                .arg(problem, QDir::toNativeSeparators(LogManager::folderPath()))
                                .toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

} // namespace Cli
