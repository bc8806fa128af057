#include "pattern.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace Patterns {

namespace {

// Before any form: past the gray LUT.
const char *const kRawPrefix = "raw:";
constexpr int kMaxSquare = kSide / 2;
constexpr int kMinSteps = 2;
constexpr int kMaxSteps = 256;
constexpr int kMinPitch = 2;
constexpr int kMaxPitch = kSide / 2;
constexpr int kMaxPercent = 100;
constexpr int kMaxDigits = 9; // keeps every number inside int before its range is checked
constexpr int kLastPixel = kSide - 1;
constexpr int kMaxChirp = 16;
constexpr int kMaxHold = 1000000;

const char *const kReversed = "rev";
const char *const kInverse = "inv";
const char *const kRound = "round";

// The fields after the name, consumed left to right; the first problem is kept with its field named.
class Fields
{
  public:
    Fields(QString name, QStringList fields, QString syntax)
        : m_name(std::move(name)), m_fields(std::move(fields)), m_syntax(std::move(syntax))
    {
    }

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    bool atEnd() const { return m_next >= m_fields.size(); }
    bool peekIs(const char *word) const { return !atEnd() && m_fields.at(m_next) == QLatin1String(word); }

    int number(const char *what, int min, int max)
    {
        const QString field = take(what, QStringLiteral("%1-%2").arg(min).arg(max));
        if (!ok())
            return 0;
        // A sign only where the range has negative numbers. ASCII digits only: QChar::isDigit()
        // admits full-width and other scripts' digits, which toInt() then reads as 0. Leading
        // zeros do not count towards the length.
        const bool negative = min < 0 && field.startsWith(QLatin1Char('-'));
        const QString magnitude = negative ? field.mid(1) : field;
        const bool digits = !magnitude.isEmpty() && std::all_of(magnitude.begin(), magnitude.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
        qsizetype zeros = 0;
        while (zeros + 1 < magnitude.size() && magnitude.at(zeros) == QLatin1Char('0'))
            ++zeros;
        if (!digits || magnitude.size() - zeros > kMaxDigits) {
            fail(QStringLiteral("%1 \"%2\" is not a whole number").arg(QLatin1String(what), field));
            return 0;
        }
        const int value = (negative ? -1 : 1) * magnitude.mid(zeros).toInt();
        if (value < min || value > max)
            fail(QStringLiteral("%1 %2 is outside %3-%4")
                     .arg(QLatin1String(what))
                     .arg(value)
                     .arg(min)
                     .arg(max));
        return value;
    }
    int level(const char *what) { return number(what, 0, kMaxLevel); }

    bool vertical()
    {
        const QString field = take("direction", QStringLiteral("h or v"));
        if (!ok())
            return false;
        if (field == QLatin1String("h"))
            return false;
        if (field == QLatin1String("v"))
            return true;
        fail(QStringLiteral("direction \"%1\" must be h or v").arg(field));
        return false;
    }

    // One of `words`, as its index.
    int choice(const char *what, const QStringList &words)
    {
        const QString expected = words.join(QStringLiteral(" or "));
        const QString field = take(what, expected);
        if (!ok())
            return 0;
        const qsizetype index = words.indexOf(field);
        if (index < 0)
            fail(QStringLiteral("%1 \"%2\" must be %3").arg(QLatin1String(what), field, expected));
        return int(std::max<qsizetype>(index, 0));
    }

    qsizetype left() const { return m_fields.size() - m_next; }

    // An optional last word such as "rev"; anything else there is reported by finish().
    bool flag(const char *word)
    {
        if (!ok() || !peekIs(word))
            return false;
        ++m_next;
        return true;
    }

    void finish()
    {
        if (ok() && !atEnd())
            fail(QStringLiteral("unexpected field \"%1\"").arg(m_fields.at(m_next)));
    }

    void fail(const QString &what)
    {
        if (ok())
            m_error = QStringLiteral("%1: %2; the form is %3").arg(m_name, what, m_syntax);
    }

  private:
    QString take(const char *what, const QString &expected)
    {
        if (!ok())
            return {};
        if (atEnd()) {
            fail(QStringLiteral("missing %1 (%2)").arg(QLatin1String(what), expected));
            return {};
        }
        return m_fields.at(m_next++);
    }

    QString m_name;
    QStringList m_fields;
    QString m_syntax;
    qsizetype m_next = 0;
    QString m_error;
};

// "steps:N:h|v[:rev]" -> "steps", "border[:round]" -> "border".
QString formName(const Form &form)
{
    return QString::fromLatin1(form.syntax).section(QLatin1Char(':'), 0, 0).section(QLatin1Char('['), 0, 0);
}

QString directionText(bool vertical)
{
    return vertical ? QStringLiteral("v") : QStringLiteral("h");
}

// In the order of Inversion.
const QStringList &inversionWords()
{
    static const QStringList words{QStringLiteral("dot"), QStringLiteral("row"), QStringLiteral("col"),
                                   QStringLiteral("2dot")};
    return words;
}

// "blink:FORM:N" and "scroll:FORM:DX:DY": the still form is every field before the last one or two.
ParseResult parseMotion(const QString &name, const QStringList &fields, const QString &syntax)
{
    const bool blink = name == QLatin1String("blink");
    const qsizetype tail = blink ? 1 : 2;
    const QStringList formFields = fields.mid(0, std::max<qsizetype>(fields.size() - tail, 0));
    Fields in(name, fields.mid(formFields.size()), syntax);
    if (formFields.isEmpty() || formFields.join(QString()).isEmpty()) {
        in.fail(QStringLiteral("missing FORM (a still pattern)"));
        return {std::nullopt, in.error()};
    }
    const ParseResult inner = parse(formFields.join(QLatin1Char(':')));
    if (!inner.pattern)
        return {std::nullopt, QStringLiteral("%1: %2").arg(name, inner.error)};
    if (isTemporal(*inner.pattern)) {
        in.fail(QStringLiteral("FORM %1 changes by itself; it must be a still pattern")
                    .arg(toText(*inner.pattern)));
        return {std::nullopt, in.error()};
    }
    Pattern p = *inner.pattern;
    if (blink) {
        p.motion = Motion::Blink;
        p.hold = in.number("number of frames", 1, kMaxHold);
    } else {
        p.motion = Motion::Scroll;
        p.dx = in.number("DX", -kLastPixel, kLastPixel);
        p.dy = in.number("DY", -kLastPixel, kLastPixel);
    }
    in.finish();
    if (!in.ok())
        return {std::nullopt, in.error()};
    return {p, QString()};
}

} // namespace

const QList<Form> &forms()
{
    static const QList<Form> list{
        {"white", "white", "All ON: the button's white frame"},
        {"checker", "checker", "Checker ON: the button's 10-px checkerboard frame"},
        {"gray:G", "gray:128", "full field at gray G (0-255)"},
        {"ramp:h|v[:rev]", "ramp:h", "ramp 0-255 left to right (h) or top to bottom (v); rev: 255-0"},
        {"steps:N:h|v[:rev]", "steps:16:h", "N gray steps (2-256) from 0 to 255, left to right or top down"},
        {"checker:S[:inv]", "checker:1", "checkerboard of S-px squares (1-180), black top left; inv: white"},
        {"lines:h|v[:W][:inv]", "lines:h:1",
         "horizontal or vertical line pairs W px wide (1-180, default 1), "
         "white first; inv: black first"},
        {"window:S:A:B", "window:25:255:0",
         "a centred box of gray A covering S % (1-100) of the panel, on gray B"},
        {"border[:round]", "border", "1-px white border of the frame; round: of the inscribed circle"},
        {"crosshair", "crosshair", "white centre crosshair, 2 px wide so that it sits on the centre"},
        {"circles:P", "circles:30", "concentric 1-px white circles every P px of radius (2-180)"},
        {"grid:P", "grid:30", "1-px white grid with pitch P (2-180), from the top left pixel"},
        {"circle[:G]", "circle", "the inscribed circle at gray G (default 255), its outside black"},
        {"flicker:dot|row|col|2dot:A:B", "flicker:dot:255:0",
         "inversion flicker for Vcom: A where x + y (dot), y (row), x (col) or x/2 + y (2dot) is even, else "
         "B"},
        {"patch:L:S[:B][:X:Y]", "patch:255:40:0",
         "a square of side S (1-360) at level L on B (default 0), centred or with its top left at X, Y"},
        {"crosstalk:S:L:B:SURROUND", "crosstalk:120:0:128:128",
         "a centred S-px square of L in a band S/2 px wide of SURROUND, on background B"},
        {"zoneplate[:K]", "zoneplate",
         "circular zone plate, chirp K (1-16, default 1: 0.5 cycle/px at radius 180)"},
        {"crosshatch:P", "crosshatch:30", "1-px white lines every P px (2-180), symmetric about the centre"},
        {"alternate:A:B:N", "alternate:0:255:2", "temporal: full field A for N frames, then B for N frames"},
        {"movingbar:W:SPEED:A:B", "movingbar:8:4:255:0",
         "temporal: a W-px bar of A on B, its left edge at SPEED x n mod 360 in frame n"},
        {"blink:FORM:N", "blink:gray:255:30",
         "temporal: a still pattern for N frames, then black for N frames"},
        {"scroll:FORM:DX:DY", "scroll:ramp:h:2:0",
         "temporal: a still pattern shifted by (DX n, DY n) in frame n, wrapping around"},
    };
    return list;
}

ParseResult parse(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1String(kRawPrefix), Qt::CaseInsensitive)) {
        ParseResult inner = parse(trimmed.mid(int(qstrlen(kRawPrefix))));
        if (inner.pattern && inner.pattern->raw)
            return {std::nullopt, QStringLiteral("raw: is written once, before the form (raw:gray:128)")};
        if (inner.pattern)
            inner.pattern->raw = true;
        return inner;
    }
    QStringList fields = text.trimmed().toLower().split(QLatin1Char(':'));
    for (QString &f : fields)
        f = f.trimmed();
    const QString name = fields.takeFirst();
    if (name.isEmpty())
        return {std::nullopt, QStringLiteral("no pattern given")};

    // "checker" has two forms: bare (the button's) and with a square size.
    QString syntax;
    for (const Form &form : forms()) {
        const QString s = QLatin1String(form.syntax);
        if (formName(form) == name && (syntax.isEmpty() || !fields.isEmpty()))
            syntax = s;
    }
    if (syntax.isEmpty()) {
        QStringList names;
        for (const Form &form : forms())
            if (!names.contains(formName(form)))
                names << formName(form);
        return {std::nullopt, QStringLiteral("unknown pattern \"%1\"; known are %2")
                                  .arg(name, names.join(QStringLiteral(", ")))};
    }

    if (name == QLatin1String("blink") || name == QLatin1String("scroll"))
        return parseMotion(name, fields, syntax);

    Fields in(name, fields, syntax);
    Pattern p;
    if (name == QLatin1String("white")) {
        p.kind = Kind::White;
    } else if (name == QLatin1String("checker") && fields.isEmpty()) {
        p.kind = Kind::Checker10;
    } else if (name == QLatin1String("gray")) {
        p.kind = Kind::Gray;
        p.level = in.level("level");
    } else if (name == QLatin1String("ramp")) {
        p.kind = Kind::Ramp;
        p.vertical = in.vertical();
        p.inverse = in.flag(kReversed);
    } else if (name == QLatin1String("steps")) {
        p.kind = Kind::Steps;
        p.size = in.number("number of steps", kMinSteps, kMaxSteps);
        p.vertical = in.vertical();
        p.inverse = in.flag(kReversed);
    } else if (name == QLatin1String("checker")) {
        p.kind = Kind::Checker;
        p.size = in.number("square size", 1, kMaxSquare);
        p.inverse = in.flag(kInverse);
    } else if (name == QLatin1String("lines")) {
        p.kind = Kind::Lines;
        p.vertical = in.vertical();
        p.size = in.atEnd() || in.peekIs(kInverse) ? 1 : in.number("line width", 1, kMaxSquare);
        p.inverse = in.flag(kInverse);
    } else if (name == QLatin1String("window")) {
        p.kind = Kind::Window;
        p.size = in.number("size in %", 1, kMaxPercent);
        p.level = in.level("box gray");
        p.background = in.level("background gray");
    } else if (name == QLatin1String("border")) {
        p.kind = Kind::Border;
        p.round = in.flag(kRound);
    } else if (name == QLatin1String("crosshair")) {
        p.kind = Kind::Crosshair;
    } else if (name == QLatin1String("circles")) {
        p.kind = Kind::Circles;
        p.size = in.number("pitch", kMinPitch, kMaxPitch);
    } else if (name == QLatin1String("grid")) {
        p.kind = Kind::Grid;
        p.size = in.number("pitch", kMinPitch, kMaxPitch);
    } else if (name == QLatin1String("circle")) {
        p.kind = Kind::Circle;
        p.level = in.atEnd() ? kMaxLevel : in.level("gray");
    } else if (name == QLatin1String("flicker")) {
        p.kind = Kind::Flicker;
        p.inversion = Inversion(in.choice("inversion", inversionWords()));
        p.level = in.level("A");
        p.background = in.level("B");
    } else if (name == QLatin1String("patch")) {
        p.kind = Kind::Patch;
        p.level = in.level("level");
        p.size = in.number("side", 1, kSide);
        // [:B][:X:Y]: one or three fields left hold B.
        if (in.left() == 1 || in.left() == 3)
            p.background = in.level("background");
        if (in.left() == 2) {
            p.x = in.number("X", 0, kLastPixel);
            p.y = in.number("Y", 0, kLastPixel);
            if (in.ok() && (p.x + p.size > kSide || p.y + p.size > kSide))
                in.fail(QStringLiteral("a square of side %1 at %2, %3 leaves the panel "
                                       "(X + S and Y + S must be at most %4)")
                            .arg(p.size)
                            .arg(p.x)
                            .arg(p.y)
                            .arg(kSide));
        }
    } else if (name == QLatin1String("crosstalk")) {
        p.kind = Kind::Crosstalk;
        p.size = in.number("side", 1, kSide);
        p.level = in.level("square level");
        p.background = in.level("background");
        p.surround = in.level("surround level");
    } else if (name == QLatin1String("zoneplate")) {
        p.kind = Kind::ZonePlate;
        p.size = in.atEnd() ? 1 : in.number("chirp", 1, kMaxChirp);
    } else if (name == QLatin1String("crosshatch")) {
        p.kind = Kind::Crosshatch;
        p.size = in.number("pitch", kMinPitch, kMaxPitch);
    } else if (name == QLatin1String("alternate")) {
        p.kind = Kind::Alternate;
        p.level = in.level("A");
        p.background = in.level("B");
        p.hold = in.number("number of frames", 1, kMaxHold);
    } else if (name == QLatin1String("movingbar")) {
        p.kind = Kind::MovingBar;
        p.size = in.number("width", 1, kSide);
        p.speed = in.number("speed", 0, kLastPixel);
        p.level = in.level("bar level");
        p.background = in.level("background");
    }
    in.finish();
    if (!in.ok())
        return {std::nullopt, in.error()};
    return {p, QString()};
}

ListParseResult parseList(const QString &text)
{
    ListParseResult result;
    const QStringList entries = text.split(QRegularExpression(QStringLiteral("[,;\\n]")));
    int number = 0;
    for (const QString &entry : entries) {
        ++number;
        if (entry.trimmed().isEmpty())
            continue;
        const ParseResult one = parse(entry);
        if (!one.pattern)
            return {{}, QStringLiteral("entry %1 (%2): %3").arg(number).arg(entry.trimmed(), one.error)};
        result.patterns << *one.pattern;
    }
    if (result.patterns.isEmpty())
        result.error = QStringLiteral("no pattern given");
    return result;
}

QString toText(const QList<Pattern> &patterns)
{
    QStringList texts;
    for (const Pattern &p : patterns)
        texts << toText(p);
    return texts.join(QStringLiteral(", "));
}

QString toText(const Pattern &p)
{
    if (p.raw) {
        Pattern bare = p;
        bare.raw = false;
        return QLatin1String(kRawPrefix) + toText(bare);
    }
    switch (p.motion) {
    case Motion::Blink:
        return QStringLiteral("blink:%1:%2").arg(toText(stillOf(p))).arg(p.hold);
    case Motion::Scroll:
        return QStringLiteral("scroll:%1:%2:%3").arg(toText(stillOf(p))).arg(p.dx).arg(p.dy);
    case Motion::None:
        break;
    }
    const QString rev = p.inverse ? QStringLiteral(":rev") : QString();
    const QString inv = p.inverse ? QStringLiteral(":inv") : QString();
    switch (p.kind) {
    case Kind::White:
        return QStringLiteral("white");
    case Kind::Checker10:
        return QStringLiteral("checker");
    case Kind::Gray:
        return QStringLiteral("gray:%1").arg(p.level);
    case Kind::Ramp:
        return QStringLiteral("ramp:%1").arg(directionText(p.vertical)) + rev;
    case Kind::Steps:
        return QStringLiteral("steps:%1:%2").arg(p.size).arg(directionText(p.vertical)) + rev;
    case Kind::Checker:
        return QStringLiteral("checker:%1").arg(p.size) + inv;
    case Kind::Lines:
        return QStringLiteral("lines:%1:%2").arg(directionText(p.vertical)).arg(p.size) + inv;
    case Kind::Window:
        return QStringLiteral("window:%1:%2:%3").arg(p.size).arg(p.level).arg(p.background);
    case Kind::Border:
        return p.round ? QStringLiteral("border:round") : QStringLiteral("border");
    case Kind::Crosshair:
        return QStringLiteral("crosshair");
    case Kind::Circles:
        return QStringLiteral("circles:%1").arg(p.size);
    case Kind::Grid:
        return QStringLiteral("grid:%1").arg(p.size);
    case Kind::Circle:
        return p.level == kMaxLevel ? QStringLiteral("circle") : QStringLiteral("circle:%1").arg(p.level);
    case Kind::Flicker:
        return QStringLiteral("flicker:%1:%2:%3")
            .arg(inversionWords().value(int(p.inversion)))
            .arg(p.level)
            .arg(p.background);
    case Kind::Patch: {
        const QString text = QStringLiteral("patch:%1:%2:%3").arg(p.level).arg(p.size).arg(p.background);
        return p.x == kCentred ? text : text + QStringLiteral(":%1:%2").arg(p.x).arg(p.y);
    }
    case Kind::Crosstalk:
        return QStringLiteral("crosstalk:%1:%2:%3:%4")
            .arg(p.size)
            .arg(p.level)
            .arg(p.background)
            .arg(p.surround);
    case Kind::ZonePlate:
        return p.size == 1 ? QStringLiteral("zoneplate") : QStringLiteral("zoneplate:%1").arg(p.size);
    case Kind::Crosshatch:
        return QStringLiteral("crosshatch:%1").arg(p.size);
    case Kind::Alternate:
        return QStringLiteral("alternate:%1:%2:%3").arg(p.level).arg(p.background).arg(p.hold);
    case Kind::MovingBar:
        return QStringLiteral("movingbar:%1:%2:%3:%4")
            .arg(p.size)
            .arg(p.speed)
            .arg(p.level)
            .arg(p.background);
    }
    return {};
}

bool isTemporal(const Pattern &p)
{
    return p.motion != Motion::None || p.kind == Kind::Alternate || p.kind == Kind::MovingBar;
}

Pattern stillOf(Pattern p)
{
    if (p.motion != Motion::None) {
        p.motion = Motion::None;
        p.hold = 0;
        p.dx = 0;
        p.dy = 0;
    }
    return p;
}

bool hasLevel(const Pattern &p)
{
    return p.kind == Kind::Gray || p.kind == Kind::Window || p.kind == Kind::Circle ||
           p.kind == Kind::Patch || p.kind == Kind::Crosstalk;
}

Pattern withLevel(Pattern p, int level)
{
    if (hasLevel(p))
        p.level = std::clamp(level, 0, kMaxLevel);
    return p;
}

FixedFrame fixedFrame(const Pattern &p)
{
    if (p.motion != Motion::None)
        return FixedFrame::None; // its frames are rendered, as every temporal pattern's
    switch (p.kind) {
    case Kind::White:
        return FixedFrame::AllWhite;
    case Kind::Checker10:
        return FixedFrame::Checker;
    default:
        return FixedFrame::None;
    }
}

QList<int> sweepLevels(int from, int to, int step)
{
    QList<int> levels;
    if (step < 1)
        return levels;
    from = std::clamp(from, 0, kMaxLevel);
    to = std::clamp(to, 0, kMaxLevel);
    const int dir = to >= from ? 1 : -1;
    for (int v = from; dir * (to - v) > 0; v += dir * step)
        levels << v;
    levels << to;
    return levels;
}

} // namespace Patterns
