#pragma once
// The board as vexora-cli uses it: opened by serial through the one port manager, with the
// window's connection marks after the open and before the close, and every write checked.

#include "exit_status.h"

#include <QByteArray>
#include <QString>

namespace Cli {

class PanelLink
{
  public:
    PanelLink() = default;
    ~PanelLink(); // closes (with its mark) a board still open
    PanelLink(const PanelLink &) = delete;
    PanelLink &operator=(const PanelLink &) = delete;

    // Refuses a board that is not attached (NoBoard) or that the window or another vexora-cli
    // holds (InUse) without touching it.
    Outcome open(const QString &serial);
    // The connection mark, then the close. Nothing to do when no board is open.
    Outcome close();
    // A board that was lost: closed without a packet, as the window closes it.
    void drop();
    // `what` names the packet in the message ("output start", "frame").
    Outcome write(const QByteArray &packet, const QString &what);

    bool isOpen() const { return m_open; }
    QString serial() const { return m_serial; }

  private:
    QString m_serial;
    bool m_open = false;
};

} // namespace Cli
