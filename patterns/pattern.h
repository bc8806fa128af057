#pragma once
// Panel test patterns as values, named by a short text form shared by the window, the settings file
// and the command line ("gray:128", "steps:16:v", "window:25:255:0", ...). The grammar is in README.md.

#include <QList>
#include <QString>

#include <optional>

namespace Patterns {

constexpr int kSide = 360;
constexpr int kPixels = kSide * kSide; // 129 600 gray bytes per frame
constexpr int kMaxLevel = 255;

enum class Kind
{
    White,     // "All ON": the button's frame
    Checker10, // "Checker ON": the button's 10-px checkerboard frame
    Gray,
    Ramp,
    Steps,
    Checker,
    Lines,
    Window,
    Border,
    Crosshair,
    Circles,
    Grid,
    Circle,
    Flicker,    // inversion patterns for tuning Vcom
    Patch,      // a square of one level at a chosen place on a background
    Crosstalk,  // a centred square in a band of its own on a background
    ZonePlate,  // circular zone plate
    Crosshatch, // 1-px lines every P px, symmetric about the centre
    Alternate,  // temporal: full field A for N frames, then B for N frames
    MovingBar,  // temporal: a vertical bar moving SPEED px per frame
};

// Which pixels of a flicker pattern get the first level: (x + y), y, x or (x / 2 + y) even.
enum class Inversion
{
    Dot,
    Row,
    Column,
    TwoDot,
};

// A still form made temporal: blink (the form for N frames, then black for N frames) or scroll
// (shifted by (DX n, DY n) in frame n, wrapping around).
enum class Motion
{
    None,
    Blink,
    Scroll,
};

// A patch without a place is centred.
constexpr int kCentred = -1;

struct Pattern
{
    Kind kind = Kind::Gray;
    // Gray: the level. Window: the box's gray (A). Circle: the gray inside. Flicker, alternate and
    // moving bar: A. Patch and crosstalk: the square's level (L).
    int level = 0;
    // Window, flicker, patch, crosstalk, alternate, moving bar: the other gray (B).
    int background = 0;
    // Steps: their number. Checker: the square. Lines: the width. Window: % of the panel's area.
    // Circles, grid and crosshatch: the pitch. Patch and crosstalk: the square's side. Zone plate:
    // the chirp rate. Moving bar: its width.
    int size = 0;
    bool vertical = false; // ramp, steps, lines
    bool inverse = false;  // ramp and steps reversed, checker and lines inverted
    bool round = false;    // border: the inscribed circle's outline instead of the frame's edge
    Inversion inversion = Inversion::Dot; // flicker
    int surround = 0;                     // crosstalk: the band's level
    int x = kCentred;                     // patch: the top left corner, or kCentred
    int y = kCentred;

    // Alternate and blink: frames each phase is held (N). Moving bar: px per frame. Scroll: px per
    // frame along x and y (negative: left, up).
    int hold = 0;
    int speed = 0;
    int dx = 0;
    int dy = 0;
    Motion motion = Motion::None;
    // Written "raw:FORM": the frame goes to the board past the gray LUT, so the panel's own response
    // can always be shown and measured.
    bool raw = false;

    bool operator==(const Pattern &o) const
    {
        return kind == o.kind && level == o.level && background == o.background && size == o.size &&
               vertical == o.vertical && inverse == o.inverse && round == o.round &&
               inversion == o.inversion && surround == o.surround && x == o.x && y == o.y && hold == o.hold &&
               speed == o.speed && dx == o.dx && dy == o.dy && motion == o.motion && raw == o.raw;
    }
    bool operator!=(const Pattern &o) const { return !(*this == o); }
};

struct ParseResult
{
    std::optional<Pattern> pattern;
    QString error; // names the field that is wrong and the form expected; empty when parsed
};

// Case and blanks around the fields do not matter; "raw:" before any form sets `raw`. Never throws.
ParseResult parse(const QString &text);
// The canonical text form: parse(toText(p)) gives p back.
QString toText(const Pattern &pattern);

// A list of text forms separated by commas, semicolons or line breaks (a pattern cycle); blank
// entries are skipped. The error names the entry by its number, from 1.
struct ListParseResult
{
    QList<Pattern> patterns;
    QString error; // empty when every entry parsed and there was at least one
};
ListParseResult parseList(const QString &text);
// The canonical list: the forms joined by ", ".
QString toText(const QList<Pattern> &patterns);

// One entry per form, for lists and help texts.
struct Form
{
    const char *syntax;      // "steps:N:h|v[:rev]"
    const char *example;     // "steps:16:h"
    const char *description; // one line, plain English
};
const QList<Form> &forms();

// Whether the pattern changes from frame to frame (alternate, moving bar, blink, scroll): it is
// played at a frame rate, frame n rendered by Animation (animation.h); render() gives frame 0.
bool isTemporal(const Pattern &pattern);
// The still form a blink or scroll moves; any other pattern as it is.
Pattern stillOf(Pattern pattern);

// The gray level that the keyboard steps: gray, the window's box, the circle's inside, the square of
// a patch or crosstalk field.
bool hasLevel(const Pattern &pattern);
// The same pattern at `level` (clamped to 0-255); a pattern without a level comes back unchanged.
Pattern withLevel(Pattern pattern, int level);

// The two button patterns go to the board as their own frames, whose pixel words differ from what
// the gray-frame builder makes of the same gray image (FF FF for white instead of 00 FF).
enum class FixedFrame
{
    None, // send render() through the gray-frame builder as a still frame
    AllWhite,
    Checker,
};
FixedFrame fixedFrame(const Pattern &pattern);

// The levels of a gray sweep from `from` to `to` (either way) in steps of `step` (> 0); `to` is always
// the last level even when the step does not land on it. Levels are clamped to 0-255; empty when
// step < 1.
QList<int> sweepLevels(int from, int to, int step);

} // namespace Patterns
