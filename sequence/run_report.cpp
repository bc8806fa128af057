/*
 * Collects what happened during a run and writes it as JSON and as JUnit XML. At most one step is
 * open at a time: stepStarted() opens it, frame() and measured() add to it, and stepEnded() moves
 * it to the list of finished steps. Both formats and the verdict are made from that list, so a
 * step still open is absent from them until finish() closes it. finish() also fixes the final
 * status and end time, and so belongs before logEnded() and write(). Step times are microseconds
 * since start().
 */
#include "run_report.h"

#include "sequence.h"

#include <log_manager.h>
#include <render.h>

#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QXmlStreamWriter>

namespace Cli {

namespace {

// The outcome words are stored in the step entries and compared again by verdict() and junit(), so
// writer and reader must use the same constants.
const QString kPass = QStringLiteral("pass");
const QString kFail = QStringLiteral("fail");
const QString kError = QStringLiteral("error");
const QString kOutcome = QStringLiteral("outcome");
const QString kMessage = QStringLiteral("message");
const QString kLabel = QStringLiteral("label");
const QString kKind = QStringLiteral("kind");
const QString kStartUs = QStringLiteral("start_us");
const QString kEndUs = QStringLiteral("end_us");
constexpr double kUsPerSecond = 1e6;

QString isoTime(const QDateTime &time)
{
    // Milliseconds and the zone's offset, whatever the machine's zone.
    const QDateTime local = time.toOffsetFromUtc(time.offsetFromUtc());
    return local.toString(Qt::ISODateWithMs);
}

QString outcomeText(StepOutcome outcome)
{
    switch (outcome) {
    case StepOutcome::Pass:
        return kPass;
    case StepOutcome::Fail:
        return kFail;
    case StepOutcome::Error:
        break;
    }
    return kError;
}

// QSaveFile writes to a temporary file and puts it in place on commit(). If any of the three steps
// fails, an earlier report at this path stays whole.
Outcome writeWhole(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return fail(ExitStatus::Failure,
                    QStringLiteral("%1: cannot write the report: %2").arg(path, file.errorString()));
    return std::nullopt;
}

} // namespace

RunReport::RunReport(RunInfo info) : m_info(std::move(info))
{
    start();
}

// Takes the wall clock and the elapsed timer together, so that start_us 0 is the moment in
// "started". Calling it again does not shift steps already recorded, so it belongs before the
// first step.
void RunReport::start()
{
    m_started = QDateTime::currentDateTime();
    m_clock.start();
}

qint64 RunReport::elapsedUs() const
{
    // Whole microseconds, rounded down: 1,999 ns counts as 1.
    return m_clock.nsecsElapsed() / 1000;
}

void RunReport::setBoard(const QString &serial, const QString &kind)
{
    m_board = QJsonObject{{QStringLiteral("serial"), serial}, {QStringLiteral("kind"), kind}};
}

void RunReport::setLut(const Media::GrayLut &lut)
{
    m_lut = QJsonObject{{QStringLiteral("file"), lut.name},
                        {QStringLiteral("crc32"), Patterns::checksumText(lut.checksum)}};
}

void RunReport::addSettings(const QString &label, const QJsonObject &typed, const QList<QByteArray> &packets)
{
    QJsonArray hexPackets;
    // Two lower-case digits a byte: the bytes 0A FF become "0aff".
    for (const QByteArray &packet : packets)
        hexPackets.append(QString::fromLatin1(packet.toHex()));
    m_settings.append(QJsonObject{{QStringLiteral("step"), label},
                                  {QStringLiteral("values"), typed},
                                  {QStringLiteral("packets"), hexPackets}});
}

void RunReport::stepStarted(const Step &step)
{
    // A step the caller did not end counts as passed. One that failed must therefore be ended with
    // its own outcome before the next one starts.
    if (m_current)
        stepEnded(StepOutcome::Pass);
    m_current = QJsonObject{{kLabel, step.number},
                            {kKind, step.kindName},
                            {QStringLiteral("parameters"), step.source},
                            {kStartUs, elapsedUs()}};
    m_currentFrames = QJsonArray();
}

void RunReport::frame(quint32 crc32)
{
    // One entry per call, in order, with repeats kept. Frames sent between steps are not recorded.
    if (m_current)
        m_currentFrames.append(Patterns::checksumText(crc32));
}

void RunReport::measured(const QJsonObject &values)
{
    if (!m_current)
        return;
    // value() hands out a copy, so the merged object has to be put back below. Several calls in a
    // step add up, and a key given twice keeps its last value.
    QJsonObject all = m_current->value(QStringLiteral("measurements")).toObject();
    for (auto it = values.begin(); it != values.end(); ++it)
        all.insert(it.key(), it.value());
    m_current->insert(QStringLiteral("measurements"), all);
}

void RunReport::stepEnded(StepOutcome outcome, const QString &message)
{
    if (!m_current)
        return;
    QJsonObject entry = *m_current;
    // From here on no step is open, so a second stepEnded() does nothing and cannot add the step
    // twice.
    m_current.reset();
    entry.insert(kEndUs, elapsedUs());
    entry.insert(QStringLiteral("crc32"), m_currentFrames);
    // Gives each ended step the same set of keys, with an empty object where nothing was measured.
    if (!entry.contains(QStringLiteral("measurements")))
        entry.insert(QStringLiteral("measurements"), QJsonObject());
    entry.insert(kOutcome, outcomeText(outcome));
    entry.insert(kMessage, message);
    m_steps.append(entry);
}

// Records a failure of the run itself, as an entry of kind "run" that takes no time. A step still
// open is ended as an error with the same message first, so one fault during a step shows as two
// errors in the JUnit counts.
void RunReport::runError(const QString &label, const QString &message)
{
    if (m_current)
        stepEnded(StepOutcome::Error, message);
    const qint64 now = elapsedUs();
    m_steps.append(QJsonObject{{kLabel, label},
                               {kKind, QStringLiteral("run")},
                               {QStringLiteral("parameters"), QJsonObject()},
                               {kStartUs, now},
                               {kEndUs, now},
                               {QStringLiteral("crc32"), QJsonArray()},
                               {QStringLiteral("measurements"), QJsonObject()},
                               {kOutcome, kError},
                               {kMessage, message}});
}

// The times are stored as given; they compare with the steps' times only if the caller took them
// from elapsedUs().
void RunReport::gap(const QString &step, qint64 lostAtUs, qint64 backAtUs)
{
    m_gaps.append(QJsonObject{{QStringLiteral("step"), step},
                              {QStringLiteral("lost_at_us"), lostAtUs},
                              {QStringLiteral("back_at_us"), backAtUs}});
}

// An error outranks a fail, and a fail outranks a pass. Steps are looked at before the status: a
// failed step with status Ok gives "fail", while passed steps with status InUse give "error".
QString RunReport::verdict(ExitStatus status) const
{
    bool failed = false;
    for (const QJsonValue &step : m_steps) {
        const QString outcome = step[kOutcome].toString();
        if (outcome == kError)
            return kError;
        failed = failed || outcome == kFail;
    }
    if (failed || status == ExitStatus::Fail)
        return kFail;
    return status == ExitStatus::Ok ? kPass : kError;
}

void RunReport::finish(ExitStatus status)
{
    // Closes the open step so that it reaches the list. With any status but Ok it counts as an
    // error, which makes the verdict "error" too.
    if (m_current)
        stepEnded(status == ExitStatus::Ok ? StepOutcome::Pass : StepOutcome::Error);
    m_status = status;
    m_ended = QDateTime::currentDateTime();
}

QString RunReport::runName() const
{
    return QStringLiteral("run of %1 (dut \"%2\", station \"%3\", operator \"%4\")")
        .arg(m_info.sequenceFile, m_info.dut, m_info.station, m_info.operatorId);
}

void RunReport::logStarted() const
{
    LogManager::instance()->addLog(runName() + QStringLiteral(" started"));
}

void RunReport::logEnded() const
{
    LogManager::instance()->addLog(
        QStringLiteral("%1 ended: %2 (status %3)").arg(runName(), verdict(m_status)).arg(int(m_status)));
}

// Can be called before finish(): "ended" is then the present time and the status is the one held
// so far. QJsonObject sorts its keys, so the order written here does not show in the file.
QJsonObject RunReport::json() const
{
    return QJsonObject{
        {QStringLiteral("schema"), kReportSchema},
        {QStringLiteral("tool"), QJsonObject{{QStringLiteral("name"), m_info.tool},
                                             {QStringLiteral("version"), QStringLiteral(VEXORA_VERSION)}}},
        {QStringLiteral("board"), m_board.isEmpty() ? QJsonValue() : QJsonValue(m_board)},
        {QStringLiteral("dut"), m_info.dut},
        {QStringLiteral("station"), m_info.station},
        {QStringLiteral("operator"), m_info.operatorId},
        {QStringLiteral("started"), isoTime(m_started)},
        {QStringLiteral("ended"), isoTime(m_ended.isValid() ? m_ended : QDateTime::currentDateTime())},
        {QStringLiteral("settings"), m_settings},
        {QStringLiteral("lut"), m_lut ? QJsonValue(*m_lut) : QJsonValue()},
        {QStringLiteral("steps"), m_steps},
        {QStringLiteral("gaps"), m_gaps},
        {QStringLiteral("verdict"), verdict(m_status)},
        {QStringLiteral("status"), int(m_status)},
    };
}

QByteArray RunReport::junit() const
{
    int failures = 0;
    int errors = 0;
    // Counted in a pass of their own, because the stream writer needs the totals as attributes of
    // the suite before the first test case is written.
    for (const QJsonValue &step : m_steps) {
        failures += step[kOutcome].toString() == kFail;
        errors += step[kOutcome].toString() == kError;
    }
    // After finish() the length comes from the two wall-clock times, in whole milliseconds: 2,500
    // ms becomes 2,500,000 us and is written as "2.500000". Before that the elapsed timer is used.
    const qint64 endUs = m_ended.isValid() ? m_started.msecsTo(m_ended) * 1000 : elapsedUs();
    // Only the file's name, without its folders. It serves as class name of the test cases too, so
    // it must not be empty; a run without a sequence file takes the tool's name.
    const QString suiteName = m_info.sequenceFile.isEmpty() ? m_info.tool + QStringLiteral(" run")
                                                            : QFileInfo(m_info.sequenceFile).fileName();
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("testsuites"));
    w.writeStartElement(QStringLiteral("testsuite"));
    w.writeAttribute(QStringLiteral("name"), suiteName);
    w.writeAttribute(QStringLiteral("tests"), QString::number(m_steps.size()));
    w.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    w.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    w.writeAttribute(QStringLiteral("skipped"), QStringLiteral("0"));
    w.writeAttribute(QStringLiteral("time"), QString::number(double(endUs) / kUsPerSecond, 'f', 6));
    w.writeAttribute(QStringLiteral("timestamp"), isoTime(m_started));
    if (!m_info.station.isEmpty())
        w.writeAttribute(QStringLiteral("hostname"), m_info.station);
    w.writeStartElement(QStringLiteral("properties"));
    // JUnit has no attributes for the device, operator or board, so they go in as properties.
    // Empty values are written as well.
    const QList<std::pair<QString, QString>> properties{
        {QStringLiteral("dut"), m_info.dut},
        {QStringLiteral("station"), m_info.station},
        {QStringLiteral("operator"), m_info.operatorId},
        {QStringLiteral("board"), m_board.value(QStringLiteral("serial")).toString()},
        {QStringLiteral("verdict"), verdict(m_status)},
        {QStringLiteral("status"), QString::number(int(m_status))}};
    for (const auto &[name, value] : properties) {
        w.writeStartElement(QStringLiteral("property"));
        w.writeAttribute(QStringLiteral("name"), name);
        w.writeAttribute(QStringLiteral("value"), value);
        w.writeEndElement();
    }
    w.writeEndElement();
    for (const QJsonValue &step : m_steps) {
        w.writeStartElement(QStringLiteral("testcase"));
        w.writeAttribute(QStringLiteral("name"),
                         QStringLiteral("%1 %2").arg(step[kLabel].toString(), step[kKind].toString()));
        w.writeAttribute(QStringLiteral("classname"), suiteName);
        // A step from 2,000,000 to 3,250,000 us is written as "1.250000" seconds.
        const double seconds = double(step[kEndUs].toInteger() - step[kStartUs].toInteger()) / kUsPerSecond;
        w.writeAttribute(QStringLiteral("time"), QString::number(seconds, 'f', 6));
        const QString outcome = step[kOutcome].toString();
        if (outcome != kPass) {
            // Anything that is neither pass nor fail becomes an error element, matching the counts
            // above as long as the outcomes are the three words of outcomeText().
            w.writeStartElement(outcome == kFail ? QStringLiteral("failure") : QStringLiteral("error"));
            w.writeAttribute(QStringLiteral("message"), step[kMessage].toString());
            // The message is written as attribute and as text, since JUnit readers differ in which
            // of the two they show. The writer escapes characters such as "<" in both.
            w.writeCharacters(step[kMessage].toString());
            w.writeEndElement();
        }
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return xml;
}

// An empty path skips that format, and two empty paths count as success. JSON goes first; if it
// cannot be written, the JUnit file is not tried.
Outcome RunReport::write(const QString &jsonPath, const QString &junitPath) const
{
    if (!jsonPath.isEmpty()) {
        if (Outcome bad = writeWhole(jsonPath, QJsonDocument(json()).toJson(QJsonDocument::Indented)))
            return bad;
    }
    if (!junitPath.isEmpty())
        return writeWhole(junitPath, junit());
    return std::nullopt;
}

} // namespace Cli
