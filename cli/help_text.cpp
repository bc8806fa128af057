#include "help_text.h"

#include "requests.h"

#include <pattern.h>

#include <utility>

namespace Cli {

namespace {

// What each of the window's "Fit" modes does; a mode without a line here is listed by name only.
const char *fitDescription(const QString &name)
{
    static const std::pair<const char *, const char *> descriptions[] = {
        {"stretch", "the whole panel, the aspect ratio not kept (the default)"},
        {"fit", "the whole picture, aspect kept, black bars on the short sides"},
        {"fill", "the whole panel, aspect kept, the centre cut out of the long side"},
        {"1:1", "unscaled and centred: cropped where larger than the panel, black where smaller"},
        {"none", "unscaled and centred: cropped where larger than the panel, black where smaller"},
    };
    for (const auto &[fit, text] : descriptions)
        if (name == QLatin1String(fit))
            return text;
    return "";
}

// "  term   text": the text in a column, and at least two blanks after the term, as --help's readers
// (the manual page, the shell completion) take entries.
QString entry(const QString &term, const QString &text)
{
    constexpr int kColumn = 24;
    if (text.isEmpty())
        return QStringLiteral("  %1\n").arg(term);
    return QStringLiteral("  %1  %2\n").arg(term.leftJustified(kColumn - 4), text);
}

// Lists made from the tables the program parses with, so the help (and the manual page and the
// shell completion made from it) name every form there is.
QString formsText()
{
    QString text =
        QStringLiteral("\nPattern forms:\n"
                       "The TEXT of show pattern, and of a sequence's pattern step: the name, then its\n"
                       "fields after colons; [...] is optional, h|v one of the two.\n");
    for (const Patterns::Form &form : Patterns::forms())
        text += entry(QLatin1String(form.syntax), QLatin1String(form.description));
    text += QStringLiteral("\nFit modes:\nThe values of --fit F, as in the window's \"Fit\" box.\n");
    for (const QString &fit : fitWords())
        text += entry(fit, QLatin1String(fitDescription(fit)));
    return text;
}

} // namespace

QString helpText()
{
    return QStringLiteral(R"(vexora-cli: drive a Vexora panel board from scripts and test stations

Usage:
  vexora-cli list [--json]
  vexora-cli send --serial SN --vdd V --vss V --von V --voff V --vh V --vl V --fps N [--calib X]
  vexora-cli send --serial SN --profile NAME [--vdd V ...] [--force]
  vexora-cli show --serial SN white | checker | pattern TEXT [--seconds S]
  vexora-cli show --serial SN pattern TEMPORAL --fps N [--seconds S]
  vexora-cli show --serial SN picture FILE [--fit F] [--seconds S]
  vexora-cli show --serial SN video FILE --fps N [--loop] [--fit F] [--seconds S]
  vexora-cli run --serial SN FILE [--report FILE] [--junit FILE] [--dut ID] [--station ID] [--operator ID] [--resume SECONDS] [--no-prompt] [--profile NAME [--force]] [--meter CMD] [--lut FILE]
  vexora-cli shell --serial SN [--meter CMD] [--lut FILE]
  vexora-cli serve --serial SN --listen HOST:PORT [--websocket HOST:PORT] [--token-file F]
  vexora-cli measure --serial SN --meter CMD response [--levels FROM:TO:STEP] [--settle S]
             [--count N] [--lut FILE] [--target T] [--json F] [--csv F] [--plot F.png|F.svg]
  vexora-cli measure --serial SN --meter CMD lut --target gamma:G|linear --out FILE [...]
  vexora-cli --help | --version

Verbs:
  list     The boards: serial, kind (USB FT232H, USB FT2232H A, emulated) and whether the window
           or another vexora-cli holds them. --json prints {"boards":[{"serial","kind","inUse"}]},
           with "served" {"tcp","websocket","pid"} for a board that a serve holds.
  send     The panel settings, as the window's "Set" sends them. Vdd, Vss, Vh and Vl take -10 to 10
           (10 without a fraction), Von and Voff a magnitude below 20, --fps 1 to 60. --calib X
           (0.00 to 1.00, two decimals) also sends the calibration value and needs the
           administrator password: typed without echo on a terminal, else the first line of
           standard input. ./config.ini is not changed. --profile NAME takes the fields not
           given from NAME.profile.ini in the working folder (the window's profiles) and holds
           the values to its limits: one outside them is refused (status 2) unless --force.
  show     Output start, the frame (or the video's frames), and output stop, as the window sends
           them. A still stays on until --seconds S have passed or Ctrl+C; a video plays to its
           end (or for --seconds S, or until Ctrl+C) and shows a progress line on a terminal.
           TEXT is a pattern's text form: gray:128, ramp:h, steps:16:v, checker:1, lines:h:1,
           window:25:255:0, circles:10, grid:30, ... ; white and checker are the buttons' frames.
           A picture is a JPEG, PNG, PGM/PPM/PNM, BMP, TIFF or WebP file (8 or 16 bits, gray or
           colour): a lossless one reaches the panel pixel for pixel.
           A temporal pattern (alternate:A:B:N, movingbar:W:SPEED:A:B, blink:FORM:N,
           scroll:FORM:DX:DY) plays at --fps N as a video does, frame n of its rule as the n-th
           frame the board takes; --seconds S plays round(S x N) frames, however long they take.
           --fit says how a picture or video of another shape fills the panel, as the window's
           "Fit": stretch (the default), fit (aspect kept, black bars), fill (the centre) or
           none (the window's "1:1": unscaled and centred, cut where larger, black where smaller).
  run      A sequence file (JSON, format in cli/README.md): settings, pattern, picture, video,
           wait, stop, prompt, repeat N or forever. The whole file is checked before anything is
           sent. --report R.json and --junit R.xml write the run's record (every step with its
           times, the CRC-32 of each frame and its outcome; the verdict), whole, also when the run
           fails, is refused or interrupted; --dut, --station and --operator name them in it.
           A prompt step asks the operator on the terminal (p passes, f fails the step);
           --no-prompt makes it an error. --resume SECONDS: a board lost mid-run that comes back
           within SECONDS is opened again, gets the settings and the frame again, and the run goes
           on by its clock; each gap is in the report. With --profile NAME every settings step
           is held to that profile's limits (--force sends them anyway).
  shell    Keeps the board open and reads one command per line from standard input: send, show,
           stop, status, run, list, help, quit (the options as above, without --serial). Each
           line is answered by one JSON line: {"ok":true,...} or {"ok":false,"error":"...",
           "status":N} with N one of the exit statuses below. Empty lines and lines starting
           with # get no answer. A still or video stays on until the next show, stop or its
           --seconds; "stop" also ends a running sequence. The password of a calibration
           value is the line after the send command. "events on" adds an event line
           ({"event":"frame","n","t_us","crc32"}, {"event":"board-lost"}) for each still frame
           the board takes and for the board's loss, "events video" for video frames too,
           "events off" ends them. A lost board of the same serial that is attached again is
           opened again, output off, with {"event":"board-back","board","away_ms"}.
           "measure [--settle S] [--count N]" reads the meter (--meter); "lut FILE" and "lut
           off" change the gray LUT.
  serve    The shell's commands, answers and events for network clients: one line each on TCP
           (--listen), one text message each on a WebSocket (--websocket). The first client that
           changes the panel controls the board until it disconnects or says "release"; the
           others may ask status, help, list and events. Loopback only, unless --token-file
           names a file of yours with mode 0600 holding a secret of 16 characters or more; then
           every client first sends "auth TOKEN". Ctrl+C or SIGTERM ends it as it ends shell.
  measure  Steps full-field gray levels (default 0:255:16) and reads each with the meter: a
           command run without a shell that prints one reading (spotread -e -x -O, or
           "vexora-emulator --read-meter --serial SN"); --meter-timeout S (default 30). response
           reports black, white, contrast, monotonic and the gamma (JSON, CSV, plot); lut writes
           the LUT that takes the panel to --target (gamma:2.2, linear); response --lut FILE
           verifies it. --lut FILE on show, run and shell puts the LUT on every frame; a pattern
           written raw:FORM (raw:gray:128) goes past it.

Every packet's write is checked: the first one the board does not take ends the command. Ctrl+C
or SIGTERM ends what is shown with output stop and closes the board. Everything is logged as the
window logs it, in Logs/ under the working folder.

Exit statuses:
  0  done (also after Ctrl+C or SIGTERM, once the output has been stopped)
  1  another failure (standard input lost, an internal fault)
  2  wrong command line: unknown verb or option, a missing or refused value
  3  no board of that serial is attached
  4  the board is in use by the window, another vexora-cli or another program
  5  the board is there but cannot be opened (no access rights, EEPROM not in FIFO mode, ...)
  6  the board did not take a packet (time-out, board gone)
  7  a picture or video that cannot be read or decoded
  8  a sequence file that cannot be read or is not valid
  9  the administrator password was refused or not given
  10 the run went to its end but a step failed (the operator's answer, a measured value
     outside its expect limits)
  11 the meter failed, hung past its time-out or printed no reading

Examples:
  vexora-cli list
  vexora-cli send --serial EMU00001 --vdd 2 --vss -2 --von 12 --voff -12 --vh 5 --vl 0 --fps 60
  vexora-cli show --serial EMU00001 pattern gray:128 --seconds 5
  vexora-cli show --serial EMU00001 video clip.mp4 --fps 30 --loop
  vexora-cli run --serial EMU00001 ageing.json
  printf 'show pattern gray:64\nstatus\nquit\n' | vexora-cli shell --serial EMU00001
  vexora-cli serve --serial EMU00001 --listen 127.0.0.1:5025 --websocket 127.0.0.1:5026
  vexora-cli measure --serial EMU00001 --meter "vexora-emulator --read-meter --serial EMU00001" \
             lut --target gamma:2.2 --out panel.lut
)") + formsText();
}

QString usageHint()
{
    return QStringLiteral("vexora-cli --help shows the verbs and their options");
}

} // namespace Cli
