#include "pattern.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace Patterns {

namespace {

constexpr int kMaxSquare = kSide / 2;
constexpr int kMinSteps = 2;
constexpr int kMaxSteps = 256;
constexpr int kMinPitch = 2;
constexpr int kMaxPitch = kSide / 2;
constexpr int kMaxPercent = 100;
constexpr int kMaxDigits = 9; // keeps every number inside int before its range is checked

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
        // ASCII digits only: QChar::isDigit() admits full-width and other scripts' digits, which
        // toInt() then reads as 0. Leading zeros do not count towards the length.
        const bool digits = !field.isEmpty() && std::all_of(field.begin(), field.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
        qsizetype zeros = 0;
        while (zeros + 1 < field.size() && field.at(zeros) == QLatin1Char('0'))
            ++zeros;
        if (!digits || field.size() - zeros > kMaxDigits) {
            fail(QStringLiteral("%1 \"%2\" is not a whole number").arg(QLatin1String(what), field));
            return 0;
        }
        const int value = field.mid(zeros).toInt();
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
    void fail(const QString &what)
    {
        m_error = QStringLiteral("%1: %2; the form is %3").arg(m_name, what, m_syntax);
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
    };
    return list;
}

ParseResult parse(const QString &text)
{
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
    }
    return {};
}

bool hasLevel(const Pattern &p)
{
    return p.kind == Kind::Gray || p.kind == Kind::Window || p.kind == Kind::Circle;
}

Pattern withLevel(Pattern p, int level)
{
    if (hasLevel(p))
        p.level = std::clamp(level, 0, kMaxLevel);
    return p;
}

FixedFrame fixedFrame(const Pattern &p)
{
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
