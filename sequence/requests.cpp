/*
 * Turns typed texts and file names into checked values: panel settings, durations, fits and
 * ShowRequests. Each check returns an empty Outcome and fills its out parameter, or returns an
 * error that names the option or field through the name it was given. A request is built in steps:
 * checkPattern(), checkPicture() or checkVideo() replaces it whole, the caller then adds the fit
 * and the duration, and checkPatternRate() comes last because it computes the frame count from the
 * duration. Pictures are decoded and videos opened during the check, so bad media is found before
 * the panel is touched.
 */
#include "requests.h"

#include "input_rules.h"
#include "panel_session.h"
#include "still_picture.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace Cli {

namespace {

// 31,536,000 seconds. At 60 fps that is 1,892,160,000 frames, far inside the qint64 of
// ShowRequest::frames.
constexpr double kMaxSeconds = 365.0 * 24 * 3600;
constexpr double kMillisPerSecond = 1000.0;
// One row per voltage, so that checkSettings() can test and store all of them in one loop. Key and
// rule are references, so they must name objects that live as long as the table, not temporaries.
struct VoltageField
{
    const QString &key;
    const InputRules::Rule &rule;
    const char *label; // for the refusal: "<label> takes <the rule's words>"
    double DevicePacket::PanelSettings::*member;
};

// The order of the rows is the order of checking: with both "vdd" and "vss" missing, the refusal
// names "vdd" only.
const VoltageField kVoltages[] = {
    {Field::kVdd, InputRules::kVoltage10, "Vdd", &DevicePacket::PanelSettings::vdd},
    {Field::kVss, InputRules::kVoltage10, "Vss", &DevicePacket::PanelSettings::vss},
    {Field::kVon, InputRules::kVoltage15, "Von", &DevicePacket::PanelSettings::von},
    {Field::kVoff, InputRules::kVoltage15, "Voff", &DevicePacket::PanelSettings::voff},
    {Field::kVh, InputRules::kVoltage10, "Vh", &DevicePacket::PanelSettings::vh},
    {Field::kVl, InputRules::kVoltage10, "Vl", &DevicePacket::PanelSettings::vl},
};

// toDouble() takes other scripts' digits too; a number on the command line is ASCII.
bool isAscii(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// The three texts go in with a single arg() call, so a "%1" or "%3" inside the typed text is shown
// as typed and not filled in.
Error refused(const QString &name, const QString &text, const QString &why)
{
    return fail(ExitStatus::Usage, QStringLiteral("%1: \"%2\" is refused: %3").arg(name, text, why));
}

QString fileText(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

QString optionName(const QString &key)
{
    return QStringLiteral("--") + key;
}

const QStringList &settingsKeys()
{
    static const QStringList keys{Field::kVdd, Field::kVss, Field::kVon, Field::kVoff,
                                  Field::kVh,  Field::kVl,  Field::kFps, Field::kCalib};
    return keys;
}

Outcome checkFrameRate(const QString &text, const QString &name, int &out)
{
    // Leading zeros are taken off ("060" from a script that pads); the window's field cannot hold
    // them. The rule admits 0, which "Set" and a video "Start" refuse: both divide by it.
    qsizetype zeros = 0;
    // Stops before the last character: "060" becomes "60" and "000" becomes "0", while an empty
    // text stays empty for the rule to judge. A refusal still quotes the text as it was typed.
    while (zeros + 1 < text.size() && text.at(zeros) == QLatin1Char('0'))
        ++zeros;
    const QString plain = text.mid(zeros);
    if (!InputRules::admitsFrameRate(plain, out))
        return refused(
            name, text,
            QStringLiteral("the frame rate must be %1").arg(QLatin1String(InputRules::kFrameRate.words)));
    return std::nullopt;
}

QStringList fitWords()
{
    // The command line's words, and the window's name where it is another ("1:1" for none).
    QStringList words;
    for (const char *word : Media::kPanelFitWords)
        words << QString::fromLatin1(word);
    // Names and words are matched by index, so the two arrays must have the same order and length.
    // Names are appended behind the words, which keeps words[i] the command line's word throughout
    // the loop.
    for (int i = 0; i < int(std::size(Media::kPanelFitNames)); ++i) {
        const QString name = QString::fromLatin1(Media::kPanelFitNames[i]).toLower();
        if (name != words[i])
            words << name;
    }
    return words;
}

Outcome checkFit(const QString &text, const QString &name, Media::PanelFit &out)
{
    if (Media::panelFitFromWord(text, out))
        return std::nullopt;
    return refused(name, text, QStringLiteral("take one of ") + fitWords().join(QStringLiteral(", ")));
}

Outcome checkSeconds(const QString &text, const QString &name, std::chrono::milliseconds &out)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !isAscii(text) || !std::isfinite(seconds) || seconds <= 0)
        return refused(name, text, QStringLiteral("give a number of seconds above 0"));
    // Must come before the rounding below: a value such as 1e300 has no llround() result.
    if (seconds > kMaxSeconds)
        return refused(name, text, QStringLiteral("at most %1 seconds (a year)").arg(qint64(kMaxSeconds)));
    // Rounds to the nearest millisecond: 0.0006 s becomes 1 ms, while 0.0004 s becomes 0 and is
    // refused next. `out` has been written by then, so its value counts only when the Outcome is
    // empty.
    out = std::chrono::milliseconds(std::llround(seconds * kMillisPerSecond));
    if (out.count() == 0)
        return refused(name, text, QStringLiteral("give at least a millisecond"));
    return std::nullopt;
}

Outcome checkSettings(const QMap<QString, QString> &texts, const FieldName &name,
                      DevicePacket::PanelSettings &out)
{
    // Collected in a local copy and handed over at the end, so a refusal halfway leaves the
    // caller's settings as they were.
    DevicePacket::PanelSettings settings;
    for (const VoltageField &field : kVoltages) {
        if (!texts.contains(field.key))
            return fail(ExitStatus::Usage, QStringLiteral("%1 is missing").arg(name(field.key)));
        const QString text = texts.value(field.key);
        if (!InputRules::admits(field.rule, text))
            return refused(name(field.key), text,
                           QStringLiteral("%1 takes %2")
                               .arg(QString::fromLatin1(field.label), QString::fromLatin1(field.rule.words)));
        settings.*field.member = text.toDouble();
    }
    if (!texts.contains(Field::kFps))
        return fail(ExitStatus::Usage, QStringLiteral("%1 is missing").arg(name(Field::kFps)));
    if (Outcome bad = checkFrameRate(texts.value(Field::kFps), name(Field::kFps), settings.fps))
        return bad;

    // Without the key the calibration keeps the value a new PanelSettings starts with.
    if (texts.contains(Field::kCalib)) {
        const QString text = texts.value(Field::kCalib);
        double held = 0;
        if (!InputRules::admitsCalibration(text, held))
            return refused(name(Field::kCalib), text,
                           QStringLiteral("the calibration value takes %1")
                               .arg(QLatin1String(InputRules::kCalibration.words)));
        settings.calibration = held;
    }
    out = settings;
    return std::nullopt;
}

// The source is the pattern's own text form, not what the user typed, so messages name a pattern
// in one way.
ShowRequest patternRequest(const Patterns::Pattern &pattern)
{
    ShowRequest request;
    request.kind = ShowRequest::Kind::Pattern;
    request.pattern = pattern;
    request.source = Patterns::toText(pattern);
    return request;
}

Outcome checkPattern(const QString &text, const QString &name, ShowRequest &out)
{
    const Patterns::ParseResult parsed = Patterns::parse(text);
    if (!parsed.pattern)
        return fail(ExitStatus::Usage, QStringLiteral("%1: %2").arg(name, parsed.error));
    // Replaces the whole request, so a duration or rate put in earlier is lost; set them
    // afterwards.
    out = patternRequest(*parsed.pattern);
    return std::nullopt;
}

Outcome checkPatternRate(const QString *fpsText, const QString &fpsName, ShowRequest &request)
{
    // A video gets its rate in checkVideo() and has to come here with no fpsText, as pictures and
    // still patterns do.
    if (request.kind != ShowRequest::Kind::Pattern || !Patterns::isTemporal(request.pattern)) {
        if (fpsText)
            return fail(ExitStatus::Usage,
                        QStringLiteral("%1 is for a video or a temporal pattern only").arg(fpsName));
        return std::nullopt;
    }
    if (!fpsText)
        return fail(ExitStatus::Usage,
                    QStringLiteral("%1 is missing: %2 changes from frame to frame and plays at a frame "
                                   "rate, 1 to 60")
                        .arg(fpsName, request.source));
    if (Outcome bad = checkFrameRate(*fpsText, fpsName, request.fps))
        return bad;
    // 2.5 s at 30 fps gives 75 frames. A millisecond at 60 fps rounds to 0, which would mean
    // "until stopped", so at least one frame is kept.
    if (request.duration)
        request.frames = std::max<qint64>(
            1, std::llround(std::chrono::duration<double>(*request.duration).count() * request.fps));
    return std::nullopt;
}

bool playsOnClock(const ShowRequest &request)
{
    return request.kind == ShowRequest::Kind::Video ||
           (request.kind == ShowRequest::Kind::Pattern && Patterns::isTemporal(request.pattern));
}

Outcome checkPicture(const QString &path, const QString &name, ShowRequest &out)
{
    StillPicture::Result picture = StillPicture::load(path);
    // Line breaks in the loader's error become spaces, to keep the message on one line.
    if (!picture.error.isEmpty())
        return fail(ExitStatus::BadMedia,
                    QStringLiteral("%1: %2").arg(name, picture.error.replace('\n', ' ')));
    // Starts from an empty request only after the picture has loaded: a refusal leaves `out`
    // alone, and a success drops any fit or duration it had.
    out = ShowRequest{};
    out.kind = ShowRequest::Kind::Picture;
    out.source = path;
    out.picture = picture.gray;
    return std::nullopt;
}

Outcome checkVideo(const QString &path, const QString &name, int fps, bool loop, bool keep, ShowRequest &out)
{
    if (!QFileInfo(path).isFile())
        return fail(ExitStatus::BadMedia,
                    QStringLiteral("%1: the file cannot be read: %2").arg(name, fileText(path)));
    Session::VideoRequest request;
    request.file = path;
    request.fps = fps;
    request.loop = loop;
    auto opened = std::make_shared<Session::OpenedVideo>();
    const Session::Outcome checked = Session::OpenedVideo::open(request, *opened);
    // A refusal by the open is BadMedia here whatever its reason; it does not go through
    // fromSession(), which would tell the reasons apart.
    if (!checked.taken())
        return fail(ExitStatus::BadMedia, QStringLiteral("%1: %2").arg(name, checked.words));
    out = ShowRequest{};
    out.kind = ShowRequest::Kind::Video;
    out.source = path;
    out.fps = fps;
    out.loop = loop;
    // Without `keep` the opened video goes away on return, and show() opens the file again.
    if (keep)
        out.opened = std::move(opened);
    return std::nullopt;
}

void settlePicture(ShowRequest &request)
{
    if (request.kind != ShowRequest::Kind::Picture || request.picture.empty())
        return;
    // The panel's image is its own picture under every fit: the frame stays the same.
    cv::Mat panel;
    // Goes into a new Mat, so the request lets go of the full-size pixels on the assignment below;
    // they are freed once no other Mat shares them.
    Media::toPanel(request.picture, request.fit, panel);
    request.picture = panel;
}

QString describe(const Session::PanelContent &panel)
{
    switch (panel.kind) {
    case Session::PanelContent::Kind::Pattern:
        return QStringLiteral("pattern ") + panel.pattern;
    case Session::PanelContent::Kind::Picture:
        return QStringLiteral("picture ") + fileText(panel.file);
    case Session::PanelContent::Kind::Video:
        // A temporal pattern is played as a video; a pattern text on such a panel tells it from a
        // file.
        if (!panel.pattern.isEmpty())
            return QStringLiteral("pattern %1 at %2 fps").arg(panel.pattern).arg(panel.fps);
        return QStringLiteral("video ") + fileText(panel.file);
    case Session::PanelContent::Kind::Idle:
        break;
    }
    return QStringLiteral("idle");
}

} // namespace Cli
