#pragma once
// The pieces every verb and the shell share beyond those of panel_actions.h: the output and
// playback figures, the log's problem, and describing the boards.

#include "panel_actions.h"

#include <QJsonArray>
#include <QObject>

#include <chrono>
#include <optional>

namespace Session {
class PanelSession;
struct Outcome;
} // namespace Session

namespace Cli {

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
// The same as a table for people.
QString boardsTable();

} // namespace Cli
