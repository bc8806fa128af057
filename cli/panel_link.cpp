#include "panel_link.h"

#include "device_packet.h"
#include "port_manager.h"

namespace Cli {

namespace {

const BoardInfo *findBoard(const QList<BoardInfo> &boards, const QString &serial)
{
    for (const BoardInfo &board : boards)
        if (board.serial == serial)
            return &board;
    return nullptr;
}

Error inUse(const QString &serial)
{
    return fail(ExitStatus::InUse, QStringLiteral("board %1 is in use by the window, another vexora-cli or "
                                                  "another program")
                                       .arg(serial));
}

} // namespace

PanelLink::~PanelLink()
{
    close();
}

Outcome PanelLink::open(const QString &serial)
{
    if (m_open)
        return fail(ExitStatus::Failure, QStringLiteral("board %1 is already open").arg(m_serial));
    PortManager *port = PortManager::instance();
    // Listed first, as the window lists before its OPEN.
    QList<BoardInfo> boards = port->listBoards();
    const BoardInfo *board = findBoard(boards, serial);
    if (!board)
        return fail(ExitStatus::NoBoard,
                    QStringLiteral("no board with serial %1 is attached (vexora-cli list shows the boards)")
                        .arg(serial));
    if (board->inUse)
        return inUse(serial);
    if (!port->openDevice(serial)) {
        const OpenFailure failure = port->lastOpenFailure();
        // It may have been taken between the listing and the open, by us or another program.
        if (failure == OpenFailure::Busy)
            return inUse(serial);
        if (failure == OpenFailure::NotFound)
            return fail(ExitStatus::NoBoard, QStringLiteral("board %1 went away").arg(serial));
        QString message = QStringLiteral("board %1 cannot be opened").arg(serial);
        if (const char *advice = openFailureAdvice(failure))
            message += QStringLiteral(": ") +
                       QString::fromLatin1(advice).replace(QLatin1Char('\n'), QLatin1Char(' '));
        return fail(ExitStatus::OpenFailed, message);
    }
    m_serial = serial;
    m_open = true;
    if (Outcome bad = write(DevicePacket::connectionMark(), QStringLiteral("connection mark"))) {
        port->closeDevice();
        m_open = false;
        return bad;
    }
    return std::nullopt;
}

Outcome PanelLink::close()
{
    if (!m_open)
        return std::nullopt;
    // The mark goes out while the board is still open; the close follows whatever it gave.
    Outcome result = write(DevicePacket::connectionMark(), QStringLiteral("connection mark"));
    PortManager::instance()->closeDevice();
    m_open = false;
    return result;
}

void PanelLink::drop()
{
    PortManager::instance()->closeDevice();
    m_open = false;
}

Outcome PanelLink::write(const QByteArray &packet, const QString &what)
{
    if (!m_open)
        return fail(ExitStatus::WriteFailed, QStringLiteral("no board is open for the %1 packet").arg(what));
    const WriteResult result = PortManager::instance()->writeData(packet);
    if (result.ok())
        return std::nullopt;
    // The port manager has closed it (the board is gone, or a packet was torn), or it was closed.
    if (result.linkLost || result.failure == WriteFailure::NotOpen)
        m_open = false;
    return fail(ExitStatus::WriteFailed,
                QStringLiteral("board %1 did not take the %2 packet: %3")
                    .arg(m_serial, what, QString::fromLatin1(writeFailureText(result.failure))));
}

} // namespace Cli
