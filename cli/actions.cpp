#include "actions.h"

#include "log_manager.h"
#include "panel_session.h"
#include "port_manager.h"
#include "serve.h"

#include <QDir>
#include <QJsonObject>

#include <cstdio>

namespace Cli {

namespace {

constexpr double kMsPerSecond = 1000.0;

} // namespace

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
                          {QStringLiteral("kind"), boardKindText(board)},
                          {QStringLiteral("inUse"), board.inUse}};
        const QJsonObject served = servedBy(board.serial);
        if (!served.isEmpty())
            entry.insert(QStringLiteral("served"), served);
        boards.append(entry);
    }
    return boards;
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
        kindWidth = std::max(kindWidth, boardKindText(board).size());
    }
    QString table = serialHead.leftJustified(serialWidth + 2) + kindHead.leftJustified(kindWidth + 2) +
                    QStringLiteral("STATE\n");
    for (const BoardInfo &board : boards)
        table += board.serial.leftJustified(serialWidth + 2) +
                 boardKindText(board).leftJustified(kindWidth + 2) +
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
