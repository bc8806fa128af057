#pragma once
// The pieces every verb, the sequence runner and the shell share: the interrupt (Ctrl+C, TERM),
// waiting on the event loop, sending settings, and describing the boards.

#include "exit_status.h"
#include "panel_settings.h"

#include <QJsonArray>
#include <QObject>

#include <chrono>
#include <optional>

namespace Cli {

class PanelLink;
class PanelOutput;

// Set once by SIGINT or SIGTERM (or by the shell's end); every wait returns when it comes.
class Interrupt : public QObject
{
    Q_OBJECT
  public:
    bool requested() const { return m_requested; }
    void request();

  signals:
    void requestedNow();

  private:
    bool m_requested = false;
};

enum class WaitEnd
{
    TimeUp,
    PlaybackEnded,
    Interrupted,
};

// Runs the event loop until `limit` has passed (none: no limit), the playback ends (when one is
// running), or the interrupt comes.
WaitEnd waitOn(PanelOutput &output, Interrupt &interrupt, std::optional<std::chrono::milliseconds> limit);

// The packets of "Set", each checked; output that is on is ended first, as the window allows "Set"
// only while nothing is shown. `sent` counts the packets the board took.
Outcome sendSettings(PanelLink &link, PanelOutput &output, const DevicePacket::PanelSettings &settings,
                     int *sent = nullptr);

// The boards as JSON objects {"serial", "kind", "inUse"}, listed (and logged) now.
QJsonArray boardsJson();
// The same as a table for people.
QString boardsTable();

} // namespace Cli
