#pragma once
// The command line of vexora-emulator.

#include "panel_response.h"

#include <board_folder.h>

#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

namespace emulator {

constexpr const char *kDefaultSerial = "EMU00001";
constexpr int kMaxSerialLength = d2xx::kMaxBoardSerialLength; // a file name, and the device list's field

struct Fault
{
    enum Kind
    {
        None,
        Stall,
        Slow,
        DisconnectAfter
    };
    Kind kind = None;
    qint64 bytesPerSecond = 0; // Slow
    int packets = 0;           // DisconnectAfter
};

struct Options
{
    QString serial = QLatin1String(kDefaultSerial);
    bool headless = false;
    QString recordDir;   // empty: no recording
    QString snapshotDir; // empty: the window's "Save panel" writes into the working folder
    Fault fault;
    // --geometry [WxH]+X+Y: where the window opens (scripts/run.sh keeps it clear of the tool's).
    std::optional<QPoint> position;
    QSize size; // invalid: the window's own size
    PanelResponse panelResponse; // what the meter socket reads from the panel
    bool readMeter = false;      // be the meter's client instead of a board
};

// 1 to 15 characters of [A-Za-z0-9_-].
bool isValidSerial(const QString &serial);
// "stall", "slow:BYTES_PER_SECOND" (1 or more), "disconnect-after:N" (0 or more).
bool parseFault(const QString &spec, Fault *fault, QString *error);

enum class ParseResult
{
    Ok,
    Help,
    Error
};
// `arguments` as QCoreApplication::arguments() gives them (program name first). On Help, `error`
// holds the text to print: the help, or the version line.
ParseResult parseOptions(const QStringList &arguments, Options *options, QString *error);

} // namespace emulator
