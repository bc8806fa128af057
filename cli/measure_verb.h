#pragma once
// `vexora-cli measure ... response|lut`, and the pieces the shell and sequences share with it: the
// meter option, the LUT option, a spot reading as JSON, the LUT put on the session and logged.

#include "command_line.h"
#include "exit_status.h"

#include <lut_file.h>
#include <measurement.h>

#include <QJsonObject>

#include <functional>

#include <optional>

namespace Session {
class PanelSession;
}

namespace Cli {

class Interrupt;

inline const QString kMeterOption = QStringLiteral("--meter");
inline const QString kMeterTimeoutOption = QStringLiteral("--meter-timeout");
inline const QString kLutOption = QStringLiteral("--lut");
inline const QString kLevelsOption = QStringLiteral("--levels");
inline const QString kSettleOption = QStringLiteral("--settle");
inline const QString kCountOption = QStringLiteral("--count");

struct MeasureRequest
{
    enum class Kind
    {
        Response, // the response, through the LUT when one is given
        Lut,      // the panel's own response, and the LUT that corrects it to the target
    };
    Kind kind = Kind::Response;
    Measure::RunOptions run;
    std::optional<Measure::LutFile> lut;   // --lut
    std::optional<Measure::Target> target; // --target, else the LUT file's own
    QString json, csv, plot, out;          // files to write; empty: none
};

// measure's options (and --serial on the command line).
OptionTable measureOptions();
// Everything checked before the board is touched: the meter, the levels, the LUT read, the
// folders of the files to write.
Outcome measureFrom(const Arguments &arguments, MeasureRequest &out);
// Runs it on the open session (Ctrl+C stops it). On success `report` writes the files (each whole
// or not at all) and prints the summary: the caller closes the board first.
Outcome measureOn(Session::PanelSession &session, const MeasureRequest &request, Interrupt &interrupt,
                  std::function<Outcome()> &report);

// --meter CMD [--meter-timeout S]; absent: `meter` stays empty and this is no refusal.
Outcome meterFrom(const Arguments &arguments, std::optional<Measure::MeterCommand> &meter);
// --lut FILE, read; absent: `lut` stays empty.
Outcome lutFrom(const Arguments &arguments, std::optional<Measure::LutFile> &lut);
// --settle and --count.
Outcome spotFrom(const Arguments &arguments, Measure::RunOptions &run);

// The session's panel step becomes the LUT (or none), with a log line naming it; a pattern on the
// panel is sent again through it.
Outcome useLut(Session::PanelSession &session, const std::optional<Media::GrayLut> &lut);

} // namespace Cli
