#include "verb_options.h"

#include "pattern.h"
#include "profile.h"

namespace Cli {

namespace {

const QString kWhite = QStringLiteral("white");
const QString kChecker = QStringLiteral("checker");
const QString kPattern = QStringLiteral("pattern");
const QString kPicture = QStringLiteral("picture");
const QString kVideo = QStringLiteral("video");
const QString kLoopOption = QStringLiteral("--loop");
const QString kFpsOption = QStringLiteral("--fps");
const QString kSecondsOption = QStringLiteral("--seconds");
const QString kFitOption = QStringLiteral("--fit");

QSet<QString> withSerial(QSet<QString> options, Place place)
{
    if (place == Place::CommandLine)
        options.insert(kSerialOption);
    return options;
}

// Profiles are kept beside ./config.ini, in the working folder.
const QString kProfileFolder = QStringLiteral(".");

Outcome profileFrom(const Arguments &arguments, std::optional<Profiles::Profile> &out)
{
    if (!arguments.values.contains(kProfileOption)) {
        if (arguments.flags.contains(kForceOption))
            return fail(ExitStatus::Usage, QStringLiteral("--force goes with --profile NAME"));
        return std::nullopt;
    }
    QString error;
    out = Profiles::load(kProfileFolder, arguments.values.value(kProfileOption), &error);
    if (!out)
        return fail(ExitStatus::Usage, QStringLiteral("--profile: %1").arg(error));
    return std::nullopt;
}

// Refuses settings outside the profile's limits unless forced; `where` names a sequence's step.
Outcome withinLimits(const Profiles::Profile &profile, const DevicePacket::PanelSettings &settings,
                     bool force, const QString &where)
{
    const QMap<QString, double> values{
        {QStringLiteral("lineEdit_vdd"), settings.vdd}, {QStringLiteral("lineEdit_vss"), settings.vss},
        {QStringLiteral("lineEdit_von"), settings.von}, {QStringLiteral("lineEdit_voff"), settings.voff},
        {QStringLiteral("lineEdit_grvh"), settings.vh}, {QStringLiteral("lineEdit_grvl"), settings.vl},
        {QStringLiteral("lineEdit_fps"), settings.fps},
    };
    const std::optional<Profiles::Breach> breach = Profiles::check(profile, values);
    if (!breach || force)
        return std::nullopt;
    return fail(ExitStatus::Usage, QStringLiteral("%1%2; nothing was sent (--force sends it anyway)")
                                       .arg(where, Profiles::describe(profile, *breach)));
}

Outcome stepsWithinLimits(const Profiles::Profile &profile, const QList<Step> &steps, bool force)
{
    for (const Step &step : steps) {
        if (step.kind == Step::Kind::Settings) {
            if (Outcome bad = withinLimits(profile, step.settings, force, step.label + QStringLiteral(": ")))
                return bad;
        } else if (step.kind == Step::Kind::Repeat) {
            if (Outcome bad = stepsWithinLimits(profile, step.steps, force))
                return bad;
        }
    }
    return std::nullopt;
}

} // namespace

OptionTable listOptions()
{
    return {{}, {kJsonOption}};
}

OptionTable sendOptions(Place place)
{
    QSet<QString> options;
    for (const QString &key : settingsKeys())
        options.insert(optionName(key));
    options.insert(kProfileOption);
    return {withSerial(options, place), {kForceOption}};
}

OptionTable showOptions(Place place)
{
    return {withSerial({kFpsOption, kSecondsOption, kFitOption}, place), {kLoopOption}};
}

OptionTable runOptions(Place place)
{
    // Reports, resume and unattended runs are the run verb's: the shell's script keeps its own record.
    if (place == Place::Shell)
        return {{kProfileOption}, {kForceOption}};
    return {withSerial({kReportOption, kJunitOption, kDutOption, kStationOption, kOperatorOption, kResumeOption,
                        kProfileOption},
                       place),
            {kNoPromptOption, kForceOption}};
}

OptionTable shellOptions()
{
    return {{kSerialOption}, {}};
}

OptionTable serveOptions()
{
    return {{kSerialOption, kListenOption, kWebSocketOption, kTokenFileOption}, {}};
}

Outcome serialFrom(const Arguments &arguments, QString &serial)
{
    serial = arguments.values.value(kSerialOption);
    if (!arguments.values.contains(kSerialOption))
        return fail(ExitStatus::Usage, QStringLiteral("--serial is missing: the board's serial number "
                                                      "(vexora-cli list shows them)"));
    if (serial.isEmpty())
        return fail(ExitStatus::Usage, QStringLiteral("--serial: the serial number is empty"));
    return std::nullopt;
}

Outcome noPositionals(const Arguments &arguments, const QString &verb)
{
    if (!arguments.positionals.isEmpty())
        return fail(ExitStatus::Usage,
                    QStringLiteral("%1 takes no word \"%2\"").arg(verb, arguments.positionals.first()));
    return std::nullopt;
}

Outcome settingsFrom(const Arguments &arguments, DevicePacket::PanelSettings &out)
{
    if (Outcome bad = noPositionals(arguments, QStringLiteral("send")))
        return bad;
    std::optional<Profiles::Profile> profile;
    if (Outcome bad = profileFrom(arguments, profile))
        return bad;
    QMap<QString, QString> texts;
    for (const QString &key : settingsKeys())
        if (arguments.values.contains(optionName(key)))
            texts.insert(key, arguments.values.value(optionName(key)));
    // The profile fills what the command line leaves out; its calibration value is not taken,
    // since --calib asks for the administrator password.
    if (profile)
        for (const SettingsFields::Field &field : SettingsFields::kFields)
            if (!texts.contains(QLatin1String(field.option)) &&
                profile->values.contains(QLatin1String(field.key)))
                texts.insert(QLatin1String(field.option), profile->values.value(QLatin1String(field.key)));
    DevicePacket::PanelSettings settings;
    if (Outcome bad = checkSettings(texts, optionName, settings))
        return bad;
    if (profile)
        if (Outcome bad = withinLimits(*profile, settings, arguments.flags.contains(kForceOption), QString()))
            return bad;
    out = settings;
    return std::nullopt;
}

Outcome showFrom(const Arguments &arguments, ShowRequest &out)
{
    const QStringList &words = arguments.positionals;
    if (words.isEmpty())
        return fail(ExitStatus::Usage,
                    QStringLiteral("show what? white, checker, pattern TEXT, picture FILE or video FILE"));
    const QString what = words.first();
    const bool fixed = what == kWhite || what == kChecker;
    const bool named = what == kPattern || what == kPicture || what == kVideo;
    if (!fixed && !named)
        return fail(ExitStatus::Usage,
                    QStringLiteral("show: unknown \"%1\" (white, checker, pattern, picture "
                                   "or video)")
                        .arg(what));
    const int expected = fixed ? 1 : 2;
    if (words.size() < expected)
        return fail(ExitStatus::Usage, QStringLiteral("show %1: the %2 is missing")
                                           .arg(what, what == kPattern ? QStringLiteral("pattern's text form")
                                                                       : QStringLiteral("file")));
    if (words.size() > expected)
        return fail(
            ExitStatus::Usage,
            QStringLiteral("show %1: one %2 only, \"%3\" is too many")
                .arg(what, fixed ? QStringLiteral("word") : QStringLiteral("argument"), words.at(expected)));

    const bool video = what == kVideo;
    if (what != kPattern && !video && arguments.has(kFpsOption))
        return fail(ExitStatus::Usage, QStringLiteral("--fps is for a video or a temporal pattern only"));
    if (!video && arguments.has(kLoopOption))
        return fail(ExitStatus::Usage, QStringLiteral("--loop is for a video only"));
    if (what != kPicture && !video && arguments.has(kFitOption))
        return fail(ExitStatus::Usage, QStringLiteral("--fit is for a picture or a video only"));

    ShowRequest request;
    if (fixed) {
        if (Outcome bad = checkPattern(what, what, request))
            return bad;
    } else if (what == kPattern) {
        if (Outcome bad = checkPattern(words.at(1), QStringLiteral("pattern"), request))
            return bad;
    } else if (what == kPicture) {
        if (Outcome bad = checkPicture(words.at(1), QStringLiteral("picture"), request))
            return bad;
    } else {
        if (!arguments.values.contains(kFpsOption))
            return fail(ExitStatus::Usage,
                        QStringLiteral("--fps is missing: the video's frame rate, 1 to 60"));
        int fps = 0;
        if (Outcome bad = checkFrameRate(arguments.values.value(kFpsOption), kFpsOption, fps))
            return bad;
        // Opened once, here, before any board is touched; the start plays this open.
        if (Outcome bad = checkVideo(words.at(1), QStringLiteral("video"), fps,
                                     arguments.flags.contains(kLoopOption), true, request))
            return bad;
    }
    if (arguments.values.contains(kFitOption)) {
        if (Outcome bad = checkFit(arguments.values.value(kFitOption), kFitOption, request.fit))
            return bad;
    }
    if (arguments.values.contains(kSecondsOption)) {
        std::chrono::milliseconds ms{0};
        if (Outcome bad = checkSeconds(arguments.values.value(kSecondsOption), kSecondsOption, ms))
            return bad;
        request.duration = ms;
    }
    if (what == kPattern) {
        const QString fps = arguments.values.value(kFpsOption);
        if (Outcome bad =
                checkPatternRate(arguments.values.contains(kFpsOption) ? &fps : nullptr, kFpsOption, request))
            return bad;
    }
    out = std::move(request);
    return std::nullopt;
}

Outcome sequenceFrom(const Arguments &arguments, Sequence &out)
{
    if (arguments.positionals.size() != 1)
        return fail(ExitStatus::Usage, QStringLiteral("run takes one sequence file"));
    std::optional<Profiles::Profile> profile;
    if (Outcome bad = profileFrom(arguments, profile))
        return bad;
    Sequence sequence;
    if (Outcome bad = loadSequence(arguments.positionals.first(), sequence))
        return bad;
    // Every settings step is held to the profile's limits before anything is sent.
    if (profile)
        if (Outcome bad = stepsWithinLimits(*profile, sequence.steps, arguments.flags.contains(kForceOption)))
            return bad;
    out = std::move(sequence);
    return std::nullopt;
}

} // namespace Cli
