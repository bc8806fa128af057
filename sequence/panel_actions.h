#pragma once
// What every face that runs steps on the panel shares: the interrupt, waiting on the event loop,
// the session's outcomes with an exit status, opening a board and putting a request on the panel.

#include "exit_status.h"
#include "requests.h"

#include <measurement.h>

#include <QJsonObject>
#include <QObject>

#include <chrono>
#include <optional>

struct BoardInfo;
namespace Session {
class PanelSession;
struct Outcome;
} // namespace Session

namespace Cli {

// Set once (SIGINT or SIGTERM, the shell's end, the window's "Stop"); every wait returns when it comes.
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
    LinkLost, // the board went away while nothing was being written (hot-plug)
};

// Runs the event loop until `limit` has passed (none: no limit), the playback ends (when one is
// running; then `ended` gets its outcome), the link is lost, or the interrupt comes.
WaitEnd waitOn(Session::PanelSession &session, Interrupt &interrupt,
               std::optional<std::chrono::milliseconds> limit, Outcome *ended = nullptr);

// The session's outcome with vexora-cli's exit status; empty when taken.
Outcome fromSession(const Session::Outcome &outcome);

// The board's kind as `vexora-cli list` and a run's report name it ("emulated", "USB FT232H", ...).
QString boardKindText(const BoardInfo &board);
// The kind of the listed board of this serial, in those words; empty when it is not listed.
QString boardKind(const QString &serial);

// Opens the board, telling "not attached" and "in use" apart before touching it.
Outcome openBoard(Session::PanelSession &session, const QString &serial);

// A measurement's failure with its exit status.
Error measureFailure(const Measure::RunResult &result);
// {"Y":..,"x":..,"y":..,"count":N}: x and y null when the meter gave none.
QJsonObject readingJson(const Measure::Reading &reading, int count);

// Puts the request on the panel: a pattern or picture (a still after a still sends its frame
// only), or a video (played from the open its check kept, if any).
Outcome show(Session::PanelSession &session, const ShowRequest &request);

} // namespace Cli
