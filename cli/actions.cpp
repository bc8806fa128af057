#include "actions.h"

#include "device_packet.h"
#include "panel_link.h"
#include "panel_output.h"
#include "port_manager.h"

#include <QEventLoop>
#include <QJsonObject>
#include <QTimer>

namespace Cli {

namespace {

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

QString packetName(const QByteArray &packet)
{
    const char *name = packet.size() > 1 ? DevicePacket::commandName(std::uint8_t(packet.at(1))) : nullptr;
    return name ? QString::fromLatin1(name) : QStringLiteral("settings");
}

} // namespace

void Interrupt::request()
{
    if (m_requested)
        return;
    m_requested = true;
    emit requestedNow();
}

WaitEnd waitOn(PanelOutput &output, Interrupt &interrupt, std::optional<std::chrono::milliseconds> limit)
{
    if (interrupt.requested())
        return WaitEnd::Interrupted;
    if (output.state() != PanelOutput::State::Video && limit && limit->count() <= 0)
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
    QObject::connect(&output, &PanelOutput::playbackEnded, &loop, [&] {
        end = WaitEnd::PlaybackEnded;
        loop.quit();
    });
    QObject::connect(&interrupt, &Interrupt::requestedNow, &loop, [&] {
        end = WaitEnd::Interrupted;
        loop.quit();
    });
    if (limit)
        timer.start(*limit);
    loop.exec();
    return end;
}

Outcome sendSettings(PanelLink &link, PanelOutput &output, const DevicePacket::PanelSettings &settings,
                     int *sent)
{
    if (sent)
        *sent = 0;
    if (Outcome bad = output.stop())
        return bad;
    // Every sequence of writes stops at its first failure.
    for (const QByteArray &packet : DevicePacket::settingsPackets(settings)) {
        if (Outcome bad = link.write(packet, packetName(packet)))
            return bad;
        if (sent)
            ++*sent;
    }
    return std::nullopt;
}

QJsonArray boardsJson()
{
    QJsonArray boards;
    for (const BoardInfo &board : PortManager::instance()->listBoards())
        boards.append(QJsonObject{{QStringLiteral("serial"), board.serial},
                                  {QStringLiteral("kind"), kindText(board)},
                                  {QStringLiteral("inUse"), board.inUse}});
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
        kindWidth = std::max(kindWidth, kindText(board).size());
    }
    QString table = serialHead.leftJustified(serialWidth + 2) + kindHead.leftJustified(kindWidth + 2) +
                    QStringLiteral("STATE\n");
    for (const BoardInfo &board : boards)
        table += board.serial.leftJustified(serialWidth + 2) + kindText(board).leftJustified(kindWidth + 2) +
                 (board.inUse ? QStringLiteral("in use\n") : QStringLiteral("free\n"));
    return table;
}

} // namespace Cli
