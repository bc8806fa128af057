#pragma once
// The administrator password for a calibration value: read from the terminal without echo, or as
// one line of standard input when that is not a terminal, and checked against the installation's
// digest (the same check as the window's unlock).

#include "exit_status.h"

#include <QString>

#include <functional>

namespace Cli {

// Turns the terminal's echo off for as long as it lives (nothing when standard input is not a
// terminal), and says what it is waiting for on standard error.
class HiddenInput
{
  public:
    HiddenInput();
    ~HiddenInput();
    HiddenInput(const HiddenInput &) = delete;
    HiddenInput &operator=(const HiddenInput &) = delete;

  private:
    bool m_restore = false;
};

// `readLine` gives the next line of standard input, or false when none came; `whyNone` then says
// why ("standard input ended" when not given).
Outcome askPassword(const std::function<bool(QString &)> &readLine,
                    const std::function<QString()> &whyNone = {});

// One line from standard input, read directly (not through the shell's reader).
bool readStdinLine(QString &line);

} // namespace Cli
