/*
 * Turns the JSON text of a sequence into a checked Sequence, or into a refusal that carries
 * ExitStatus::BadSequence. loadSequence looks at the file and hands its bytes to parseSequence,
 * which checks the top-level fields and gives the step list to one Checker. Its steps() and step()
 * call each other to walk nested repeats, filling the caller's object as they go and returning an
 * empty Outcome on success. The first refusal ends the walk. Needs found on the way, a password or
 * a meter, gather in the Checker and are copied into the Sequence at the end.
 */
#include "sequence.h"

#include <algorithm>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSet>

namespace Cli {

namespace {

// Sequence files larger than this are refused before they are parsed.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

const QString kSteps = QStringLiteral("steps");
const QString kComment = QStringLiteral("comment");
const QString kSettings = QStringLiteral("settings");
const QString kPattern = QStringLiteral("pattern");
const QString kPicture = QStringLiteral("picture");
const QString kVideo = QStringLiteral("video");
const QString kWait = QStringLiteral("wait");
const QString kStop = QStringLiteral("stop");
const QString kRepeat = QStringLiteral("repeat");
const QString kForever = QStringLiteral("forever");
const QString kPrompt = QStringLiteral("prompt");
const QString kKeys = QStringLiteral("keys");
const QString kStopOnFail = QStringLiteral("stop_on_fail");
// The answers a prompt takes when its step has no "keys".
const QString kDefaultKeys = QStringLiteral("pf");
const QString kMeasure = QStringLiteral("measure");
const QString kSpot = QStringLiteral("spot");
const QString kResponse = QStringLiteral("response");
const QString kMeter = QStringLiteral("meter");
const QString kLevels = QStringLiteral("levels");
const QString kSettle = QStringLiteral("settle");
const QString kCount = QStringLiteral("count");
const QString kExpect = QStringLiteral("expect");
// Built from the constants above, so it must stay below them: objects at namespace scope in one
// file are initialised in the order they are written. The order here is also the order in which
// messages list the kinds.
const QStringList kKinds{kSettings, kPattern, kPicture, kVideo, kWait, kStop, kRepeat, kPrompt, kMeasure};
// What each kind of measure step can be held to.
const QStringList kSpotValues{QStringLiteral("Y")};
// SequenceRunner::measure compares limits with these same names. A name added here without a
// branch there would leave its value NaN, and the limit would fail on every run.
const QStringList kResponseValues{QStringLiteral("gamma"), QStringLiteral("contrast"),
                                  QStringLiteral("black"), QStringLiteral("white")};

// Puts the place before the reason, as in `step 2.1 (wait): "wait" must be a number of seconds`.
Error bad(const QString &where, const QString &what)
{
    return fail(ExitStatus::BadSequence, where + QStringLiteral(": ") + what);
}

// Also passed by name to checkSettings, so a change of its signature reaches that call too.
QString quoted(const QString &key)
{
    return QStringLiteral("field \"%1\"").arg(key);
}

// A number or a string, as the text the input rules look at. Numbers take their shortest exact
// form, so 10 stays "10" (which Vdd admits) and 0.1 stays "0.1".
bool textOf(const QJsonValue &value, QString &out)
{
    // A string goes through as it is, even an empty one; the rule that reads the text decides on
    // it. For true, null, a list or an object the result is false and `out` keeps its old value.
    if (value.isString()) {
        out = value.toString();
        return true;
    }
    if (value.isDouble()) {
        out = QString::number(value.toDouble(), 'f', QLocale::FloatingPointShortest);
        return true;
    }
    return false;
}

// The repeat, at any depth, that keeps `step` from ever ending, or null.
const Step *foreverIn(const Step &step)
{
    // The kind must be tested first: `times` is 0 in every step that is not a repeat, and 0 means
    // forever.
    if (step.kind != Step::Kind::Repeat)
        return nullptr;
    if (step.times == 0)
        return &step;
    // A counted repeat is endless when a step inside it is: for a repeat of 3 around a forever
    // repeat, the inner one is returned, so that the message can name it.
    for (const Step &inner : step.steps)
        if (const Step *endless = foreverIn(inner))
            return endless;
    return nullptr;
}

// Walks one sequence file. Use a new one for each parse, because the two public flags are only
// ever turned on.
class Checker
{
  public:
    explicit Checker(const QDir &base) : m_base(base) {}

    Outcome steps(const QJsonValue &value, const QString &where, const QString &prefix, int depth,
                  QList<Step> &out);
    bool needsPassword = false;
    // Set by a measure step without its own "meter", at any depth.
    bool needsMeter = false;

  private:
    Outcome step(const QJsonObject &object, const QString &where, int depth, Step &out);
    Outcome allowOnly(const QJsonObject &object, const QString &where, const QStringList &keys);
    Outcome duration(const QJsonObject &object, const QString &where, ShowRequest &out);
    Outcome fit(const QJsonObject &object, const QString &where, ShowRequest &out);
    Outcome measure(const QJsonObject &object, const QString &where, MeasureStep &out);
    // An absolute name stays as it is; a relative one is joined to the base. With the base /seq,
    // "../img/a.png" becomes /img/a.png.
    QString path(const QString &name) const { return QDir::cleanPath(m_base.absoluteFilePath(name)); }

    QDir m_base;
};

// Refuses a misspelt field instead of ignoring it, so a typo cannot quietly change what a step
// does. "comment" is admitted in any step, though the list in the message leaves it out.
Outcome Checker::allowOnly(const QJsonObject &object, const QString &where, const QStringList &keys)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!keys.contains(it.key()) && it.key() != kComment)
            return bad(where, QStringLiteral("unknown %1 (this step takes %2)")
                                  .arg(quoted(it.key()), keys.join(QStringLiteral(", "))));
    }
    return std::nullopt;
}

// Without "seconds" nothing is touched and the request keeps its duration as it was. A number and
// a string with the same digits are read alike, since both become text first.
Outcome Checker::duration(const QJsonObject &object, const QString &where, ShowRequest &out)
{
    if (!object.contains(Field::kSeconds))
        return std::nullopt;
    QString text;
    if (!textOf(object.value(Field::kSeconds), text))
        return bad(where, quoted(Field::kSeconds) + QStringLiteral(" must be a number"));
    std::chrono::milliseconds ms{0};
    // Parsed into a local, so a refused value never reaches `out.duration`.
    if (Outcome refused = checkSeconds(text, quoted(Field::kSeconds), ms))
        return bad(where, refused->message);
    out.duration = ms;
    return std::nullopt;
}

Outcome Checker::fit(const QJsonObject &object, const QString &where, ShowRequest &out)
{
    if (!object.contains(Field::kFit))
        return std::nullopt;
    if (!object.value(Field::kFit).isString())
        return bad(where, quoted(Field::kFit) + QStringLiteral(" must be a string"));
    if (Outcome refused = checkFit(object.value(Field::kFit).toString(), quoted(Field::kFit), out.fit))
        return bad(where, refused->message);
    return std::nullopt;
}

// Fills a measure step: which meter, which levels, how to read, and the limits to judge by. The
// options not given in the step keep the defaults of Measure::RunOptions, except for the levels of
// a response.
Outcome Checker::measure(const QJsonObject &object, const QString &where, MeasureStep &out)
{
    const QJsonValue value = object.value(kMeasure);
    if (value != QJsonValue(kSpot) && value != QJsonValue(kResponse))
        return bad(where, QStringLiteral(
                              "\"measure\" is \"spot\" (the panel as it is) or \"response\" (over levels)"));
    out.response = value == QJsonValue(kResponse);
    // "levels" joins the list only for a response, so a spot step that has it is refused as having
    // an unknown field.
    QStringList fields{kMeasure, kMeter, kSettle, kCount, kExpect};
    if (out.response)
        fields << kLevels;
    if (Outcome refused = allowOnly(object, where, fields))
        return refused;
    QString error;
    if (object.contains(kMeter)) {
        // The parser runs only if the field is a string. An empty `error` therefore points to the
        // wrong JSON type and gets the general text; otherwise the parser's own words are used.
        // The levels, settle and count checks below work the same way.
        if (!object.value(kMeter).isString() ||
            !Measure::parseMeterCommand(object.value(kMeter).toString(), &out.run.meter, &error))
            return bad(where, quoted(kMeter) + QStringLiteral(": ") +
                                  (error.isEmpty() ? QStringLiteral("must be a command line") : error));
        out.ownMeter = true;
    } else {
        // The runner then takes the meter given to the run, and fails the step with a usage error
        // if there is none.
        needsMeter = true;
    }
    if (out.response) {
        // Set before the field is looked at, so that a response without "levels" still has some to
        // step through.
        out.run.levels = Measure::defaultLevels();
        if (object.contains(kLevels) &&
            (!object.value(kLevels).isString() ||
             !Measure::parseLevels(object.value(kLevels).toString(), &out.run.levels, &error)))
            return bad(where, error.isEmpty() ? quoted(kLevels) + QStringLiteral(" must be \"FROM:TO:STEP\"")
                                              : error);
    }
    QString text;
    if (object.contains(kSettle) &&
        (!textOf(object.value(kSettle), text) || !Measure::parseSettle(text, &out.run.settle, &error)))
        return bad(where, error.isEmpty() ? quoted(kSettle) + QStringLiteral(" must be a number of seconds")
                                          : error);
    if (object.contains(kCount) &&
        (!textOf(object.value(kCount), text) || !Measure::parseCount(text, &out.run.count, &error)))
        return bad(where, error.isEmpty() ? quoted(kCount) + QStringLiteral(" must be a number") : error);
    // Without "expect" the step only records its values; with no limits to compare, it cannot fail
    // on them.
    if (!object.contains(kExpect))
        return std::nullopt;
    if (!object.value(kExpect).isObject())
        return bad(where, QStringLiteral("\"expect\" is an object such as {\"Y\": [190, 210]}"));
    const QStringList &names = out.response ? kResponseValues : kSpotValues;
    const QJsonObject expect = object.value(kExpect).toObject();
    for (auto it = expect.begin(); it != expect.end(); ++it) {
        if (!names.contains(it.key()))
            return bad(where, QStringLiteral("a %1 step cannot expect %2 (it gives %3)")
                                  .arg(value.toString(), quoted(it.key()), names.join(QStringLiteral(", "))));
        // A value that is not a list gives an empty array here, and the test of `ends` turns it
        // down before an element is read.
        const QJsonArray range = it.value().toArray();
        const bool ends = it.value().isArray() && range.size() == 2 &&
                          (range.at(0).isDouble() || range.at(0).isNull()) &&
                          (range.at(1).isDouble() || range.at(1).isNull());
        // An end stays empty for null: [190, null] gives min 190 and no max. Both ends null is
        // allowed too, and then any value passes as long as there is one.
        Limit limit{it.key(), std::nullopt, std::nullopt};
        if (ends && range.at(0).isDouble())
            limit.min = range.at(0).toDouble();
        if (ends && range.at(1).isDouble())
            limit.max = range.at(1).toDouble();
        // Equal ends are fine, so [200, 200] is accepted while [210, 190] is refused.
        if (!ends || (limit.min && limit.max && *limit.min > *limit.max))
            return bad(where, QStringLiteral("%1 takes [MIN, MAX] (null for an open end, MIN at most MAX)")
                                  .arg(quoted(it.key())));
        out.expect << limit;
    }
    return std::nullopt;
}

// Checks one list of steps, the top one or that of a repeat. `prefix` builds the numbers: "" gives
// 1, 2, 3, and "2." gives 2.1, 2.2.
Outcome Checker::steps(const QJsonValue &value, const QString &where, const QString &prefix, int depth,
                       QList<Step> &out)
{
    // An empty list must not get through: a forever repeat around it would spin in the runner
    // without ever waiting.
    if (!value.isArray() || value.toArray().isEmpty())
        return bad(where, quoted(kSteps) + QStringLiteral(" must be a list of at least one step"));
    // The top list has depth 0 and each repeat adds one, so 16 nested repeats pass and the 17th is
    // refused. This also bounds the recursion of the checker and of the runner.
    if (depth > kMaxNesting)
        return bad(where, QStringLiteral("repeats nest deeper than %1").arg(kMaxNesting));
    const QJsonArray array = value.toArray();
    for (int i = 0; i < array.size(); ++i) {
        const QString number = prefix + QString::number(i + 1);
        QString label = QStringLiteral("step ") + number;
        if (!array.at(i).isObject())
            return bad(label, QStringLiteral("a step must be an object such as {\"pattern\": \"gray:128\"}"));
        Step s;
        if (Outcome refused = step(array.at(i).toObject(), number, depth, s))
            return refused;
        // Looking at the last step alone is enough, as each earlier one was looked at when its
        // successor came. The test follows step() because it needs the label set there, so an
        // error within the step itself is told first. A forever repeat at the end of a list is
        // fine.
        if (!out.isEmpty())
            if (const Step *endless = foreverIn(out.last()))
                return bad(s.label, QStringLiteral("never runs: %1 repeats forever").arg(endless->label));
        out.append(std::move(s));
    }
    return std::nullopt;
}

// Finds the step's kind from the field that names it, then lets the branch of that kind check the
// remaining fields and fill `out`. Each branch returns by itself; what falls through to the end is
// a repeat.
Outcome Checker::step(const QJsonObject &object, const QString &number, int depth, Step &out)
{
    QStringList kinds;
    // All kinds are collected, not just the first, so that a step with both "wait" and "stop" is
    // refused rather than one of them being dropped.
    for (const QString &kind : kKinds)
        if (object.contains(kind))
            kinds << kind;
    const QString plain = QStringLiteral("step ") + number;
    if (kinds.isEmpty())
        return bad(plain,
                   QStringLiteral("names no step kind (one of %1)").arg(kKinds.join(QStringLiteral(", "))));
    if (kinds.size() > 1)
        return bad(plain,
                   QStringLiteral("names %1: one kind per step").arg(kinds.join(QStringLiteral(" and "))));
    const QString kind = kinds.first();
    const QString where = QStringLiteral("%1 (%2)").arg(plain, kind);
    out.label = where;
    out.number = number;
    out.kindName = kind;
    // The runner reads the typed settings back from this copy for the report. Only the step's own
    // comment is removed; comments inside the steps of a repeat stay in its copy.
    out.source = object;
    out.source.remove(kComment);
    const QJsonValue value = object.value(kind);

    if (kind == kPrompt) {
        if (Outcome refused = allowOnly(object, where, {kPrompt, kKeys}))
            return refused;
        if (!value.isString() || value.toString().trimmed().isEmpty())
            return bad(where,
                       QStringLiteral("\"prompt\" must be the question, such as \"Any line defect?\""));
        out.kind = Step::Kind::Prompt;
        out.prompt = value.toString();
        out.keys = object.contains(kKeys) ? object.value(kKeys).toString() : kDefaultKeys;
        const bool lettersOnly = std::all_of(out.keys.begin(), out.keys.end(), [](QChar c) {
            return c >= QLatin1Char('a') && c <= QLatin1Char('z');
        });
        // A wrong type has become an empty string above. Testing for it first gives a message
        // about the type instead of one about missing letters.
        if (!object.value(kKeys).isUndefined() && !object.value(kKeys).isString())
            return bad(where, QStringLiteral("\"keys\" must be a string of answer letters, such as \"pf\""));
        // A set drops duplicates, so its size shows them: "pff" has three letters but a set of
        // two. The runner takes f as a failure and any other answer as a pass, which is why extra
        // letters are allowed but p and f must be there.
        if (!out.keys.contains(QLatin1Char('p')) || !out.keys.contains(QLatin1Char('f')) || !lettersOnly ||
            QSet<QChar>(out.keys.begin(), out.keys.end()).size() != out.keys.size())
            return bad(where, QStringLiteral(
                                  "\"keys\" takes distinct lower-case letters with p (pass) and f (fail)"));
        return std::nullopt;
    }

    if (kind == kSettings) {
        if (Outcome refused = allowOnly(object, where, {kSettings}))
            return refused;
        if (!value.isObject())
            return bad(where, QStringLiteral("\"settings\" must be an object of fields such as \"vdd\""));
        const QJsonObject fields = value.toObject();
        // The fields are gathered as text first and then checked in one call, so checkSettings
        // sees the whole step at once.
        QMap<QString, QString> texts;
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            if (!settingsKeys().contains(it.key()))
                return bad(where, QStringLiteral("unknown %1 (settings take %2)")
                                      .arg(quoted(it.key()), settingsKeys().join(QStringLiteral(", "))));
            QString text;
            if (!textOf(it.value(), text))
                return bad(where, quoted(it.key()) + QStringLiteral(" must be a number or a string"));
            texts.insert(it.key(), text);
        }
        out.kind = Step::Kind::Settings;
        if (Outcome refused = checkSettings(texts, quoted, out.settings))
            return bad(where, refused->message);
        // Kept true once set, so one step with a calibration value is enough for the whole
        // sequence to need the password.
        needsPassword = needsPassword || out.settings.calibration.has_value();
        return std::nullopt;
    }

    if (kind == kPattern || kind == kPicture) {
        // A picture has no "fps" and a pattern no "fit". The call of fit() below therefore does
        // nothing for a pattern.
        const QStringList fields = kind == kPicture ? QStringList{kind, Field::kSeconds, Field::kFit}
                                                    : QStringList{kind, Field::kSeconds, Field::kFps};
        if (Outcome refused = allowOnly(object, where, fields))
            return refused;
        if (!value.isString())
            return bad(where, QStringLiteral("\"%1\" must be a string").arg(kind));
        out.kind = Step::Kind::Show;
        // Only the picture's value is a file name, so only it is resolved against the folder of
        // the sequence.
        Outcome refused = kind == kPattern ? checkPattern(value.toString(), quoted(kind), out.show)
                                           : checkPicture(path(value.toString()), quoted(kind), out.show);
        if (refused)
            return bad(where, refused->message);
        // Read ahead of settlePicture, so that the request it works on already holds the fit the
        // step asks for.
        if (Outcome badFit = fit(object, where, out.show))
            return badFit;
        // A sequence may hold many pictures: each keeps its panel image, not the full-size one.
        settlePicture(out.show);
        if (Outcome badDuration = duration(object, where, out.show))
            return badDuration;
        if (kind == kPicture)
            return std::nullopt;
        // A temporal pattern plays at its "fps", for round(seconds x fps) frames.
        QString fps;
        if (object.contains(Field::kFps) && !textOf(object.value(Field::kFps), fps))
            return bad(where, quoted(Field::kFps) + QStringLiteral(" must be a number"));
        // A null pointer says that no "fps" was typed, which an empty text could not tell apart
        // from an empty string in the file. The duration must be in the request by now, as the
        // frame count is made from it: 2 seconds at 30 fps are 60 frames.
        if (Outcome refused = checkPatternRate(object.contains(Field::kFps) ? &fps : nullptr,
                                               quoted(Field::kFps), out.show))
            return bad(where, refused->message);
        return std::nullopt;
    }

    if (kind == kVideo) {
        if (Outcome refused =
                allowOnly(object, where, {kVideo, Field::kFps, Field::kLoop, Field::kSeconds, Field::kFit}))
            return refused;
        if (!value.isString())
            return bad(where, QStringLiteral("\"video\" must be a string"));
        out.kind = Step::Kind::Show;
        // Checked now and dropped: each play opens it again before its output start, so that a
        // long sequence never holds many decoders open.
        if (Outcome refused = checkVideo(path(value.toString()), quoted(kVideo), DevicePacket::kMinFrameRate,
                                         false, false, out.show))
            return bad(where, refused->message);
        QString fps;
        if (!object.contains(Field::kFps))
            return bad(where, quoted(Field::kFps) + QStringLiteral(" is missing"));
        if (!textOf(object.value(Field::kFps), fps))
            return bad(where, quoted(Field::kFps) + QStringLiteral(" must be a number"));
        if (Outcome refused = checkFrameRate(fps, quoted(Field::kFps), out.show.fps))
            return bad(where, refused->message);
        if (object.contains(Field::kLoop) && !object.value(Field::kLoop).isBool())
            return bad(where, quoted(Field::kLoop) + QStringLiteral(" must be true or false"));
        out.show.loop = object.value(Field::kLoop).toBool(false);
        if (Outcome refused = fit(object, where, out.show))
            return refused;
        if (Outcome refused = duration(object, where, out.show))
            return refused;
        // foreverIn looks at repeats alone, so this rule is what lets it leave videos out: a loop
        // without a time would block the steps after it unnoticed.
        if (out.show.loop && !out.show.duration)
            return bad(
                where,
                QStringLiteral("a looping video needs %1, or it never ends").arg(quoted(Field::kSeconds)));
        return std::nullopt;
    }

    if (kind == kWait) {
        if (Outcome refused = allowOnly(object, where, {kWait}))
            return refused;
        QString text;
        if (!textOf(value, text))
            return bad(where, QStringLiteral("\"wait\" must be a number of seconds"));
        out.kind = Step::Kind::Wait;
        if (Outcome refused = checkSeconds(text, QStringLiteral("\"wait\""), out.wait))
            return bad(where, refused->message);
        return std::nullopt;
    }

    if (kind == kStop) {
        if (Outcome refused = allowOnly(object, where, {kStop}))
            return refused;
        // Only true is taken, because {"stop": false} would look like a step that does nothing.
        if (value != QJsonValue(true))
            return bad(where, QStringLiteral("write it as {\"stop\": true}"));
        out.kind = Step::Kind::Stop;
        return std::nullopt;
    }

    if (kind == kMeasure) {
        out.kind = Step::Kind::Measure;
        return measure(object, where, out.measure);
    }

    // repeat
    if (Outcome refused = allowOnly(object, where, {kRepeat, kSteps}))
        return refused;
    out.kind = Step::Kind::Repeat;
    // Stored as 0, the value that foreverIn and the runner read as endless. A typed 0 is refused
    // below, so it cannot turn into forever by accident.
    if (value == QJsonValue(kForever)) {
        out.times = 0;
    } else {
        // Anything but a number becomes -1 and fails the range test. 2.5 fails because the cast
        // cuts it to 2, and 3000000000 because it does not fit an int.
        const double times = value.toDouble(-1);
        if (!value.isDouble() || times < 1 || times != double(qint64(times)) || times > INT_MAX)
            return bad(where, QStringLiteral("\"repeat\" takes a whole number from 1 or \"forever\""));
        out.times = int(times);
    }
    if (!object.contains(kSteps))
        return bad(where, quoted(kSteps) + QStringLiteral(" is missing: the steps to repeat"));
    // The inner steps continue this step's number: in step 2 the prefix is "2.", so the first of
    // them is 2.1. A fault in the list itself is told under the repeat's own label.
    return steps(object.value(kSteps), where, number + QLatin1Char('.'), depth + 1, out.steps);
}

} // namespace

// Parses and checks a whole sequence. `out` is assigned only at the very end, so after a refusal
// the caller's Sequence is as it was.
Outcome parseSequence(const QByteArray &json, const QDir &base, Sequence &out)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        // The parser gives a byte offset, turned here into a line and column from 1. With an error
        // at offset 9 and the last line break at index 5, the column is 9 - 6 + 1 = 4. On the
        // first line lastIndexOf gives -1, so the column is the offset plus 1. Columns count
        // bytes, so a letter of two bytes in UTF-8 counts twice.
        const QByteArray before = json.left(error.offset);
        const int line = int(before.count('\n')) + 1;
        const int column = int(error.offset - (before.lastIndexOf('\n') + 1)) + 1;
        return fail(ExitStatus::BadSequence,
                    QStringLiteral("line %1, column %2: %3").arg(line).arg(column).arg(error.errorString()));
    }
    if (!document.isObject())
        return fail(ExitStatus::BadSequence, QStringLiteral("a sequence is an object: {\"steps\": [ ... ]}"));
    const QJsonObject top = document.object();
    // As in the steps, an unknown field is refused, so a misspelt "stop_on_fail" does not pass for
    // its default of false.
    for (auto it = top.begin(); it != top.end(); ++it)
        if (it.key() != kSteps && it.key() != kComment && it.key() != kStopOnFail)
            return fail(
                ExitStatus::BadSequence,
                QStringLiteral("unknown %1 at the top (a sequence takes \"steps\" and \"stop_on_fail\")")
                    .arg(quoted(it.key())));
    if (top.contains(kStopOnFail) && !top.value(kStopOnFail).isBool())
        return fail(ExitStatus::BadSequence, quoted(kStopOnFail) + QStringLiteral(" must be true or false"));
    if (!top.contains(kSteps))
        return fail(ExitStatus::BadSequence, QStringLiteral("%1 is missing").arg(quoted(kSteps)));

    Checker checker(base);
    Sequence sequence;
    if (Outcome refused =
            checker.steps(top.value(kSteps), QStringLiteral("sequence"), QString(), 0, sequence.steps))
        return refused;
    // Both flags are complete only after the walk above has been through every step.
    sequence.needsPassword = checker.needsPassword;
    sequence.needsMeter = checker.needsMeter;
    sequence.stopOnFail = top.value(kStopOnFail).toBool(false);
    out = std::move(sequence);
    return std::nullopt;
}

// Tells the common mistakes apart before opening, each with its own message, then parses what it
// read. Messages show the path in the platform's own form.
Outcome loadSequence(const QString &path, Sequence &out)
{
    const QString where = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    if (!info.exists())
        return fail(ExitStatus::BadSequence, QStringLiteral("%1: no such file").arg(where));
    if (info.isDir())
        return fail(ExitStatus::BadSequence, QStringLiteral("%1: a folder, not a sequence file").arg(where));
    // A FIFO or a device would be read without end, or block.
    if (!info.isFile())
        return fail(
            ExitStatus::BadSequence,
            QStringLiteral("%1: not a regular file (a FIFO or a device), not a sequence file").arg(where));
    // Tested before reading, so a huge file is never loaded into memory. Exactly 16 MiB still
    // passes.
    if (info.size() > kMaxFileBytes)
        return fail(ExitStatus::BadSequence, QStringLiteral("%1: too large for a sequence file").arg(where));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(ExitStatus::BadSequence, QStringLiteral("%1: %2").arg(where, file.errorString()));
    // The base is the file's own folder, not the working directory, so a sequence finds its
    // pictures wherever it is started from.
    if (Outcome refused = parseSequence(file.readAll(), info.absoluteDir(), out)) {
        // The refusal is changed in place and keeps its status; the message then reads file, step,
        // reason.
        refused->message = where + QStringLiteral(": ") + refused->message;
        return refused;
    }
    return std::nullopt;
}

} // namespace Cli
