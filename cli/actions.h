#pragma once
// The pieces every verb, the sequence runner and the shell share: the interrupt (Ctrl+C, TERM),
// waiting on the event loop, the session's outcomes as vexora-cli's, putting a request on the
// panel, and describing the boards.

#include "exit_status.h"
#include "requests.h"

#include <QJsonArray>
#include <QObject>

#include <chrono>
#include <optional>

namespace Session {
class PanelSession;
struct Outcome;
} // namespace Session

namespace Cli {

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
    LinkLost, // the board went away while nothing was being written (hot-plug)
};

// Runs the event loop until `limit` has passed (none: no limit), the playback ends (when one is
// running; then `ended` gets its outcome), the link is lost, or the interrupt comes.
WaitEnd waitOn(Session::PanelSession &session, Interrupt &interrupt,
               std::optional<std::chrono::milliseconds> limit, Outcome *ended = nullptr);

// The session's outcome with vexora-cli's exit status; empty when taken.
Outcome fromSession(const Session::Outcome &outcome);

// Opens the board, telling "not attached" and "in use" apart before touching it.
Outcome openBoard(Session::PanelSession &session, const QString &serial);

// Puts the request on the panel: a pattern or picture (a still after a still sends its frame
// only), or a video (played from the open its check kept, if any).
Outcome show(Session::PanelSession &session, const ShowRequest &request);

// "idle", "still" or "video", for the shell's status.
QString outputText(const Session::PanelSession &session);

// The current or last playback: seconds it ran and frames the board took per second of it.
double playedSeconds(const Session::PanelSession &session);
double deliveredFps(const Session::PanelSession &session);

// Why the log is not being written (it could not be opened, or a write failed: disk full), empty
// while it is; said once on standard error by tellLogProblem(), which every verb calls at its end
// and the shell after each answer.
QString logProblem();
void tellLogProblem();

// The boards as JSON objects {"serial", "kind", "inUse"}, listed (and logged) now.
QJsonArray boardsJson();
// The kind of the board of this serial as the list names it ("emulated", "USB FT232H", ...), or
// empty when it is not listed.
QString boardKind(const QString &serial);
// The same as a table for people.
QString boardsTable();

} // namespace Cli
