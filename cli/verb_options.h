#pragma once
// The options of each verb, and the checked requests made from them, shared by the command line
// and the shell (where the board is already open and --serial is not taken).

#include "command_line.h"
#include "requests.h"
#include "sequence.h"

namespace Cli {

inline const QString kSerialOption = QStringLiteral("--serial");
inline const QString kJsonOption = QStringLiteral("--json");
inline const QString kListenOption = QStringLiteral("--listen");
inline const QString kWebSocketOption = QStringLiteral("--websocket");
inline const QString kTokenFileOption = QStringLiteral("--token-file");
inline const QString kReportOption = QStringLiteral("--report");
inline const QString kJunitOption = QStringLiteral("--junit");
inline const QString kDutOption = QStringLiteral("--dut");
inline const QString kStationOption = QStringLiteral("--station");
inline const QString kOperatorOption = QStringLiteral("--operator");
inline const QString kResumeOption = QStringLiteral("--resume");
inline const QString kNoPromptOption = QStringLiteral("--no-prompt");
// A settings profile of the working folder (NAME.profile.ini beside ./config.ini): its values for
// the options not given, and its limits, which refuse a value outside them unless --force.
inline const QString kProfileOption = QStringLiteral("--profile");
inline const QString kForceOption = QStringLiteral("--force");

enum class Place
{
    CommandLine,
    Shell,
};

OptionTable listOptions();
OptionTable sendOptions(Place place);
OptionTable showOptions(Place place);
OptionTable runOptions(Place place);
OptionTable shellOptions();
OptionTable serveOptions();

// --serial, required on the command line.
Outcome serialFrom(const Arguments &arguments, QString &serial);
// No positional words.
Outcome noPositionals(const Arguments &arguments, const QString &verb);

Outcome settingsFrom(const Arguments &arguments, DevicePacket::PanelSettings &out);
// "white", "checker", "pattern TEXT", "picture FILE", "video FILE" with --fps [--loop], and
// --seconds for any of them. Pictures are decoded and videos opened here, before any board is
// touched; the video's open is kept for its start.
Outcome showFrom(const Arguments &arguments, ShowRequest &out);
// The one sequence file, read and checked.
Outcome sequenceFrom(const Arguments &arguments, Sequence &out);

} // namespace Cli
