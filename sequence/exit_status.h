#pragma once
// What vexora-cli tells its caller: the exit statuses (documented in --help) and a failure as a
// value, so that every verb, the sequence runner and the shell report the same way.

#include <QString>

#include <optional>

namespace Cli {

enum class ExitStatus : int
{
    Ok = 0,
    Failure = 1,         // anything not listed below (standard input lost, an internal fault)
    Usage = 2,           // unknown verb or option, a missing or refused option value
    NoBoard = 3,         // no board of that serial is attached
    InUse = 4,           // the board is held by the window, another vexora-cli or another program
    OpenFailed = 5,      // the board is there but cannot be used (access rights, EEPROM, port speed)
    WriteFailed = 6,     // the board did not take a packet (time-out, board gone)
    BadMedia = 7,        // a picture or video that cannot be read or decoded
    BadSequence = 8,     // a sequence file that cannot be read or is not valid
    PasswordRefused = 9, // no, or the wrong, administrator password
    Fail = 10,           // the run went to its end, but a step failed (a limit, the operator)
    MeterFailed = 11,    // the meter failed, hung past its time-out or printed no reading
};

struct Error
{
    ExitStatus status = ExitStatus::Failure;
    QString message;
};

// Empty on success.
using Outcome = std::optional<Error>;

inline Error fail(ExitStatus status, QString message)
{
    return Error{status, std::move(message)};
}

} // namespace Cli
