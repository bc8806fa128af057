#include "measure_verb.h"

#include "actions.h"
#include "response_plot.h"
#include "verb_options.h"

#include <log_manager.h>
#include <panel_session.h>

#include <lut_step.h>
#include <render.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <cstdio>

namespace Cli {

namespace {

const QString kResponse = QStringLiteral("response");
const QString kLutVerb = QStringLiteral("lut");
const QString kTargetOption = QStringLiteral("--target");
const QString kOutOption = QStringLiteral("--out");
const QString kCsvOption = QStringLiteral("--csv");
const QString kPlotOption = QStringLiteral("--plot");
constexpr double kMaxMeterTimeoutSeconds = 3600;

void print(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// A file to be written later: its folder must be there now, so a long measurement is not lost to a
// mistyped path at its end.
Outcome writablePlace(const QString &option, const QString &path)
{
    if (path.isEmpty())
        return fail(ExitStatus::Usage, QStringLiteral("%1 needs a file name").arg(option));
    const QFileInfo info(path);
    if (info.isDir())
        return fail(ExitStatus::Usage, QStringLiteral("%1 %2 is a folder").arg(option, path));
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir() || !folder.isWritable())
        return fail(ExitStatus::Usage, QStringLiteral("%1 %2: the folder %3 is not there or not writable")
                                           .arg(option, path, QDir::toNativeSeparators(info.absolutePath())));
    return std::nullopt;
}

QString summary(const Measure::Response &r)
{
    return QStringLiteral("levels %1, black %2 cd/m², white %3 cd/m², contrast %4, %5, gamma %6\n")
        .arg(r.levels.size())
        .arg(r.black, 0, 'f', 3)
        .arg(r.white, 0, 'f', 2)
        .arg(std::isfinite(r.contrast) ? QStringLiteral("%1:1").arg(r.contrast, 0, 'f', 0)
                                       : QStringLiteral("infinite"))
        .arg(r.monotonic ? QStringLiteral("monotonic") : QStringLiteral("not monotonic"))
        .arg(r.gamma ? QString::number(*r.gamma, 'f', 3)
                     : QStringLiteral("none (too few levels above black)"));
}

} // namespace

OptionTable measureOptions()
{
    return {{kSerialOption, kMeterOption, kMeterTimeoutOption, kLevelsOption, kSettleOption, kCountOption,
             kLutOption, kJsonOption, kCsvOption, kPlotOption, kTargetOption, kOutOption},
            {}};
}

Outcome meterFrom(const Arguments &arguments, std::optional<Measure::MeterCommand> &meter)
{
    meter.reset();
    if (!arguments.values.contains(kMeterOption)) {
        if (arguments.values.contains(kMeterTimeoutOption))
            return fail(ExitStatus::Usage, QStringLiteral("--meter-timeout needs --meter"));
        return std::nullopt;
    }
    Measure::MeterCommand command;
    QString error;
    if (!Measure::parseMeterCommand(arguments.values.value(kMeterOption), &command, &error))
        return fail(ExitStatus::Usage, QStringLiteral("--meter: %1").arg(error));
    if (arguments.values.contains(kMeterTimeoutOption)) {
        const QString text = arguments.values.value(kMeterTimeoutOption);
        bool ok = false;
        const double seconds = text.toDouble(&ok);
        if (!ok || !(seconds > 0) || seconds > kMaxMeterTimeoutSeconds)
            return fail(ExitStatus::Usage,
                        QStringLiteral("bad --meter-timeout %1: seconds, above 0 and at most %2")
                            .arg(text)
                            .arg(kMaxMeterTimeoutSeconds));
        command.timeout = std::chrono::milliseconds(std::llround(seconds * 1000));
    }
    meter = command;
    return std::nullopt;
}

Outcome lutFrom(const Arguments &arguments, std::optional<Measure::LutFile> &lut)
{
    lut.reset();
    if (!arguments.values.contains(kLutOption))
        return std::nullopt;
    Measure::LutFile file;
    QString error;
    if (!Measure::readLutFile(arguments.values.value(kLutOption), &file, &error))
        return fail(ExitStatus::Usage, QStringLiteral("--lut: %1").arg(error));
    lut = file;
    return std::nullopt;
}

Outcome spotFrom(const Arguments &arguments, Measure::RunOptions &run)
{
    QString error;
    if (arguments.values.contains(kSettleOption) &&
        !Measure::parseSettle(arguments.values.value(kSettleOption), &run.settle, &error))
        return fail(ExitStatus::Usage, error);
    if (arguments.values.contains(kCountOption) &&
        !Measure::parseCount(arguments.values.value(kCountOption), &run.count, &error))
        return fail(ExitStatus::Usage, error);
    return std::nullopt;
}

Outcome measureFrom(const Arguments &arguments, MeasureRequest &out)
{
    MeasureRequest r;
    if (arguments.positionals.size() != 1 ||
        (arguments.positionals.first() != kResponse && arguments.positionals.first() != kLutVerb))
        return fail(ExitStatus::Usage, QStringLiteral("measure needs what to measure: response or lut"));
    r.kind = arguments.positionals.first() == kResponse ? MeasureRequest::Kind::Response
                                                        : MeasureRequest::Kind::Lut;
    std::optional<Measure::MeterCommand> meter;
    if (Outcome bad = meterFrom(arguments, meter))
        return bad;
    if (!meter)
        return fail(ExitStatus::Usage,
                    QStringLiteral("--meter is missing: the command that takes one reading "
                                   "(e.g. \"spotread -e -x -O\")"));
    r.run.meter = *meter;
    r.run.levels = Measure::defaultLevels();
    QString error;
    if (arguments.values.contains(kLevelsOption) &&
        !Measure::parseLevels(arguments.values.value(kLevelsOption), &r.run.levels, &error))
        return fail(ExitStatus::Usage, error);
    if (Outcome bad = spotFrom(arguments, r.run))
        return bad;
    if (r.kind == MeasureRequest::Kind::Lut) {
        if (arguments.values.contains(kLutOption))
            return fail(ExitStatus::Usage,
                        QStringLiteral("measure lut measures the panel's own response; "
                                       "--lut does not apply (verify with measure response --lut)"));
        if (!arguments.values.contains(kTargetOption) || !arguments.values.contains(kOutOption))
            return fail(ExitStatus::Usage,
                        QStringLiteral("measure lut needs --target gamma:G|linear and --out FILE"));
        // Past any LUT: the correction is of the panel itself.
        r.run.raw = true;
    } else if (arguments.values.contains(kOutOption)) {
        return fail(ExitStatus::Usage, QStringLiteral("--out is for measure lut"));
    }
    if (Outcome bad = lutFrom(arguments, r.lut))
        return bad;
    if (arguments.values.contains(kTargetOption)) {
        Measure::Target target;
        if (!Measure::parseTarget(arguments.values.value(kTargetOption), &target, &error))
            return fail(ExitStatus::Usage, error);
        r.target = target;
    } else if (r.lut) {
        r.target = r.lut->target;
    }
    const std::pair<const QString *, QString *> files[] = {
        {&kJsonOption, &r.json}, {&kCsvOption, &r.csv}, {&kPlotOption, &r.plot}, {&kOutOption, &r.out}};
    for (const auto &[option, path] : files) {
        if (!arguments.values.contains(*option))
            continue;
        *path = arguments.values.value(*option);
        if (Outcome bad = writablePlace(*option, *path))
            return bad;
    }
    const QString suffix = QFileInfo(r.plot).suffix().toLower();
    if (!r.plot.isEmpty() && suffix != QLatin1String("png") && suffix != QLatin1String("svg"))
        return fail(ExitStatus::Usage,
                    QStringLiteral("--plot %1: the file ends in .png or .svg").arg(r.plot));
    out = r;
    return std::nullopt;
}

Outcome useLut(Session::PanelSession &session, const std::optional<Media::GrayLut> &lut)
{
    session.setPanelStep(lut ? Measure::makeLutStep(*lut) : nullptr);
    LogManager::instance()->addLog(lut ? QStringLiteral("LUT on: %1").arg(Measure::lutLabel(*lut))
                                       : QStringLiteral("LUT off"));
    // A still pattern shows the change at once; a video takes it from its next start.
    const Session::PanelContent &panel = session.panel();
    if (panel.kind != Session::PanelContent::Kind::Pattern || panel.pattern.isEmpty())
        return std::nullopt;
    const auto parsed = Patterns::parse(panel.pattern);
    if (!parsed.pattern || parsed.pattern->raw)
        return std::nullopt;
    return fromSession(session.showPattern(*parsed.pattern));
}

Outcome measureOn(Session::PanelSession &session, const MeasureRequest &request, Interrupt &interrupt,
                  std::function<Outcome()> &report)
{
    if (request.lut) {
        if (Outcome bad = useLut(session, request.lut->lut))
            return bad;
    }
    const Error stopped =
        fail(ExitStatus::Failure, QStringLiteral("the measurement was stopped; nothing was written"));
    if (interrupt.requested())
        return stopped;
    Measure::Measurement measurement(&session, request.run);
    QObject::connect(&interrupt, &Interrupt::requestedNow, &measurement, &Measure::Measurement::stop);
    const Measure::RunResult result = measurement.run();
    if (result.failure == Measure::RunResult::Failure::Stopped)
        return stopped;
    if (!result.ok())
        return measureFailure(result);

    const Measure::Response response = result.response();
    QJsonObject json = Measure::toJson(response);
    json[QStringLiteral("meter")] = request.run.meter.text;
    json[QStringLiteral("settle")] = std::chrono::duration<double>(request.run.settle).count();
    json[QStringLiteral("count")] = request.run.count;
    json[QStringLiteral("lut")] =
        request.lut ? QJsonValue(QJsonObject{
                          {QStringLiteral("file"), request.lut->lut.name},
                          {QStringLiteral("crc32"), Patterns::checksumText(request.lut->lut.checksum)}})
                    : QJsonValue(QJsonValue::Null);
    QString text = summary(response);
    std::optional<Media::GrayTable> correction;
    if (request.kind == MeasureRequest::Kind::Lut) {
        QString error;
        correction = Measure::correctionLut(response, *request.target, &error);
        if (!correction)
            return fail(ExitStatus::Failure, QStringLiteral("no LUT written: %1").arg(error));
    }
    if (request.target) {
        json[QStringLiteral("target")] = request.target->text();
        if (request.kind == MeasureRequest::Kind::Response) {
            const double off = Measure::targetErrorPercent(response, *request.target);
            json[QStringLiteral("max_error_percent")] = Measure::jsonNumber(off);
            text += QStringLiteral("largest error against %1: %2 % of white\n")
                        .arg(request.target->text())
                        .arg(off, 0, 'f', 2);
        }
    }

    report = [request, response, json, text, correction]() mutable -> Outcome {
        // Every file whole or not at all; the first failure is told, the others still written.
        Outcome written;
        auto write = [&](const QString &path, const QByteArray &data) {
            QString error;
            if (!path.isEmpty() && !Measure::saveWhole(path, data, &error) && !written)
                written = fail(ExitStatus::Failure, error);
        };
        if (correction) {
            const Media::GrayLut lut{*correction, QFileInfo(request.out).fileName(),
                                     Measure::lutChecksum(*correction)};
            const QStringList comments{
                QStringLiteral("measured with %1").arg(request.run.meter.text),
                QStringLiteral("measured black %1 cd/m2, white %2 cd/m2, gamma %3")
                    .arg(response.black, 0, 'f', 4)
                    .arg(response.white, 0, 'f', 3)
                    .arg(response.gamma ? QString::number(*response.gamma, 'f', 4) : QStringLiteral("none"))};
            write(request.out, Measure::lutText(*correction, request.target, comments));
            json[QStringLiteral("out")] =
                QJsonObject{{QStringLiteral("file"), request.out},
                            {QStringLiteral("crc32"), Patterns::checksumText(lut.checksum)}};
            if (!written)
                text +=
                    QStringLiteral("wrote %1 for %2\n").arg(Measure::lutLabel(lut), request.target->text());
        }
        write(request.json, QJsonDocument(json).toJson());
        write(request.csv, Measure::toCsv(response));
        if (!request.plot.isEmpty()) {
            const bool svg = QFileInfo(request.plot).suffix().toLower() == QLatin1String("svg");
            write(request.plot, plotResponse(response, svg ? PlotFormat::Svg : PlotFormat::Png));
        }
        print(text);
        return written;
    };
    return std::nullopt;
}

} // namespace Cli
