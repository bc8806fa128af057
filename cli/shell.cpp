#include "shell.h"

#include "actions.h"
#include "line_reader.h"
#include "measure_verb.h"
#include "panel_session.h"
#include "password_prompt.h"
#include "sequence_runner.h"
#include "verb_options.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <render.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace Cli {

namespace {

const QString kOk = QStringLiteral("ok");
const QString kError = QStringLiteral("error");
const QString kStatus = QStringLiteral("status");
const QChar kCommentMark = QLatin1Char('#');

QJsonObject ok(QJsonObject fields = {})
{
    fields.insert(kOk, true);
    return fields;
}

double hundredths(double value)
{
    return std::round(value * 100) / 100;
}

const QJsonArray &commandList()
{
    static const QJsonArray commands{
        QStringLiteral("send --vdd V --vss V --von V --voff V --vh V --vl V --fps N [--calib X]"),
        QStringLiteral("show white|checker|pattern TEXT [--seconds S]"),
        QStringLiteral("show pattern TEMPORAL --fps N [--seconds S]"),
        QStringLiteral("show picture FILE [--fit F] [--seconds S]"),
        QStringLiteral("show video FILE --fps N [--loop] [--fit F] [--seconds S]"),
        QStringLiteral("stop"),
        QStringLiteral("status"),
        QStringLiteral("run FILE"),
        QStringLiteral("events off|on|video"),
        QStringLiteral("answer KEY"),
        QStringLiteral("measure [--settle S] [--count N]"),
        QStringLiteral("lut FILE|off"),
        QStringLiteral("list"),
        QStringLiteral("help"),
        QStringLiteral("quit"),
    };
    return commands;
}

} // namespace

QJsonObject refusal(const Error &error)
{
    return QJsonObject{{kOk, false}, {kError, error.message}, {kStatus, int(error.status)}};
}

QByteArray answerLine(const QJsonObject &reply)
{
    // "ok" leads, so that even a script that only looks at the start of the line can tell.
    QJsonObject rest = reply;
    const bool good = rest.take(kOk).toBool();
    QByteArray line = good ? QByteArray("{\"ok\":true") : QByteArray("{\"ok\":false");
    const QByteArray fields = QJsonDocument(rest).toJson(QJsonDocument::Compact);
    if (fields.size() > 2)
        line += ',' + fields.mid(1, fields.size() - 2);
    return line + "}\n";
}

Shell::Shell(Session::PanelSession &session, Interrupt &interrupt, QObject *parent)
    : Shell(session, interrupt, Writer{}, parent)
{
    m_reader = new LineReader(STDIN_FILENO, this);
    m_write = [this](const QByteArray &line) {
        const bool written =
            std::fwrite(line.constData(), 1, size_t(line.size()), stdout) == size_t(line.size());
        // Nobody reads the answers any more (the script ended): end the session the orderly way.
        if (std::fflush(stdout) != 0 || !written)
            m_interrupt.request();
    };
    connect(m_reader, &LineReader::lineRead, this, &Shell::feed);
    connect(m_reader, &LineReader::lineRefused, this, &Shell::feedRefused);
    connect(m_reader, &LineReader::ended, this, &Shell::endOfInput);
}

Shell::Shell(Session::PanelSession &session, Interrupt &interrupt, Writer write, QObject *parent)
    : QObject(parent), m_session(session), m_interrupt(interrupt), m_write(std::move(write))
{
    connect(&m_session, &Session::PanelSession::playbackEnded, this,
            [this](const Session::Outcome &outcome) { m_playbackError = fromSession(outcome); });
    connect(&m_session, &Session::PanelSession::frameTaken, this, &Shell::onFrameTaken);
    connect(&m_session, &Session::PanelSession::linkLost, this, [this](const Session::LinkState &state) {
        m_lostBoard = state.serial;
        m_lostFor.start();
        if (m_events != Events::Off)
            event({{QStringLiteral("event"), QStringLiteral("board-lost")},
                   {QStringLiteral("board"), state.serial},
                   {QStringLiteral("why"), state.why}});
    });
    // A serve client that connects while the board is away hears of its return too (how long it
    // was away is not known here, so that field is left out).
    if (m_session.link().kind == Session::LinkState::Kind::Lost)
        m_lostBoard = m_session.link().serial;
    // Whoever opened it again (the board watch when it arrives again), the same serial is back.
    connect(&m_session, &Session::PanelSession::stateChanged, this, [this] {
        const Session::LinkState &link = m_session.link();
        if (m_lostBoard.isEmpty() || !link.isOpen() || link.serial != m_lostBoard)
            return;
        m_lostBoard.clear();
        if (m_events == Events::Off)
            return;
        QJsonObject back{{QStringLiteral("event"), QStringLiteral("board-back")},
                         {QStringLiteral("board"), link.serial}};
        if (m_lostFor.isValid())
            back.insert(QStringLiteral("away_ms"), m_lostFor.elapsed());
        event(back);
    });
}

Shell::~Shell()
{
    if (m_reader)
        m_reader->stop();
}

void Shell::feed(const QString &line)
{
    onLine(line);
}

void Shell::feedRefused(const QString &why)
{
    queue({QString(), why});
}

void Shell::abandon()
{
    m_queue.clear();
    if (m_runStop)
        m_runStop->request();
    endOfInput();
}

void Shell::endOfInput()
{
    m_inputEnded = true;
    emit lineQueued();
    processQueue();
}

ExitStatus Shell::run()
{
    QEventLoop loop;
    connect(&m_interrupt, &Interrupt::requestedNow, &loop, &QEventLoop::quit);
    connect(this, &Shell::finished, &loop, &QEventLoop::quit);
    if (m_reader)
        m_reader->start();
    if (!m_interrupt.requested())
        loop.exec();
    if (m_reader)
        m_reader->stop();
    return ExitStatus::Ok;
}

void Shell::onLine(const QString &line)
{
    // "stop" cuts a running sequence short; it is answered in its turn, after the sequence.
    if (m_runStop && line.trimmed() == QLatin1String("stop"))
        m_runStop->request();
    queue({line, QString()});
}

void Shell::queue(Line line)
{
    m_queue.push_back(std::move(line));
    emit lineQueued();
    processQueue();
}

void Shell::processQueue()
{
    // A command that waits (a password, a sequence) runs the event loop; lines arriving meanwhile
    // are only queued here and answered in turn.
    if (m_busy)
        return;
    m_busy = true;
    while (!m_quit && !m_queue.empty() && !m_interrupt.requested()) {
        const Line line = m_queue.front();
        m_queue.pop_front();
        if (!line.refused.isEmpty()) {
            answer(refusal(fail(ExitStatus::Usage, line.refused)));
            continue;
        }
        const QString trimmed = line.text.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(kCommentMark))
            continue;
        answer(execute(trimmed));
    }
    m_busy = false;
    if (m_quit || (m_inputEnded && m_queue.empty()))
        emit finished();
}

void Shell::answer(const QJsonObject &reply)
{
    m_write(answerLine(reply));
    tellLogProblem();
}

void Shell::event(const QJsonObject &fields)
{
    // An event line has no "ok": a script tells it from an answer by its "event".
    m_write(QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n');
}

void Shell::onFrameTaken(quint64 number, qint64 microseconds, quint32 crc32)
{
    const bool video = m_session.panel().kind == Session::PanelContent::Kind::Video;
    if (m_events == Events::Off || (video && m_events != Events::Video))
        return;
    event({{QStringLiteral("event"), QStringLiteral("frame")},
           {QStringLiteral("n"), qint64(number)},
           {QStringLiteral("t_us"), microseconds},
           {QStringLiteral("crc32"), Patterns::checksumText(crc32)}});
}

QJsonObject Shell::events(const QStringList &words)
{
    const QString what = words.value(0);
    if (words.size() != 1 ||
        (what != QLatin1String("off") && what != QLatin1String("on") && what != QLatin1String("video")))
        return refusal(fail(ExitStatus::Usage, QStringLiteral("events takes off, on or video")));
    m_events = what == QLatin1String("off")  ? Events::Off
               : what == QLatin1String("on") ? Events::Stills
                                             : Events::Video;
    return ok({{QStringLiteral("events"), what}});
}

bool Shell::nextLine(QString &line, QString &why)
{
    // Lines the reader sent before the wait began may still be posted to us, and a loop nested in
    // the delivery of posted events does not deliver those: they are taken first. A line that
    // comes during the wait ends it.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    while (m_queue.empty() && !m_inputEnded && !m_interrupt.requested()) {
        QEventLoop wait;
        connect(this, &Shell::lineQueued, &wait, &QEventLoop::quit);
        connect(&m_interrupt, &Interrupt::requestedNow, &wait, &QEventLoop::quit);
        wait.exec();
    }
    if (m_interrupt.requested()) {
        why = QStringLiteral("the session was interrupted");
        return false;
    }
    if (m_queue.empty()) {
        why = QStringLiteral("standard input ended");
        return false;
    }
    const Line next = m_queue.front();
    m_queue.pop_front();
    if (!next.refused.isEmpty()) {
        why = QStringLiteral("its line was refused: ") + next.refused;
        return false;
    }
    line = next.text;
    return true;
}

Outcome Shell::askShellPassword()
{
    QString why;
    return askPassword([this, &why](QString &line) { return nextLine(line, why); }, [&why] { return why; });
}

QJsonObject Shell::execute(const QString &line)
{
    QStringList words;
    if (Outcome bad = splitLine(line, words))
        return refusal(*bad);
    const QString verb = words.takeFirst();
    if (m_gate) {
        if (std::optional<QJsonObject> answer = m_gate(verb, words))
            return *answer;
    }
    if (verb == QLatin1String("events"))
        return events(words);
    if (verb == QLatin1String("send"))
        return send(words);
    if (verb == QLatin1String("show"))
        return show(words);
    if (verb == QLatin1String("run"))
        return runSequence(words);
    if (verb == QLatin1String("measure"))
        return measure(words);
    if (verb == QLatin1String("lut"))
        return lut(words);
    Arguments arguments;
    if (verb == QLatin1String("stop") || verb == QLatin1String("status") || verb == QLatin1String("help") ||
        verb == QLatin1String("quit") || verb == QLatin1String("exit")) {
        if (Outcome bad = parseArguments(words, {}, arguments))
            return refusal(*bad);
        if (Outcome bad = noPositionals(arguments, verb))
            return refusal(*bad);
        if (verb == QLatin1String("stop")) {
            ++m_generation;
            if (Outcome bad = fromSession(m_session.stop()))
                return refusal(*bad);
            return ok();
        }
        if (verb == QLatin1String("status"))
            return status();
        if (verb == QLatin1String("help"))
            return ok({{QStringLiteral("commands"), commandList()}});
        m_quit = true;
        return ok();
    }
    if (verb == QLatin1String("list")) {
        if (Outcome bad = parseArguments(words, listOptions(), arguments))
            return refusal(*bad);
        if (Outcome bad = noPositionals(arguments, verb))
            return refusal(*bad);
        return ok({{QStringLiteral("boards"), boardsJson()}});
    }
    return refusal(
        fail(ExitStatus::Usage, QStringLiteral("unknown command %1 (help lists them)").arg(shellWord(verb))));
}

QJsonObject Shell::send(const QStringList &words)
{
    Arguments arguments;
    DevicePacket::PanelSettings settings;
    if (Outcome bad = parseArguments(words, sendOptions(Place::Shell), arguments))
        return refusal(*bad);
    if (Outcome bad = settingsFrom(arguments, settings))
        return refusal(*bad);
    // The password is the next line, never part of the command itself.
    if (settings.calibration) {
        if (Outcome bad = askShellPassword())
            return refusal(*bad);
    }
    ++m_generation;
    int sent = 0;
    if (Outcome bad = fromSession(m_session.sendSettings(settings, &sent)))
        return refusal(*bad);
    return ok({{QStringLiteral("packets"), sent}});
}

QJsonObject Shell::show(const QStringList &words)
{
    Arguments arguments;
    ShowRequest request;
    if (Outcome bad = parseArguments(words, showOptions(Place::Shell), arguments))
        return refusal(*bad);
    if (Outcome bad = showFrom(arguments, request))
        return refusal(*bad);
    const quint64 generation = ++m_generation;
    if (playsOnClock(request))
        m_playbackError.reset();
    if (Outcome bad = Cli::show(m_session, request))
        return refusal(*bad);
    // A played pattern counts its frames and ends by itself.
    if (request.duration && !(playsOnClock(request) && request.kind == ShowRequest::Kind::Pattern)) {
        QTimer::singleShot(*request.duration, this, [this, generation] {
            // Only the output this timer was set for; a failure shows in the next status.
            if (generation == m_generation)
                m_session.stop();
        });
    }
    return ok({{QStringLiteral("showing"), describe(m_session.panel())}});
}

QJsonObject Shell::runSequence(const QStringList &words)
{
    Arguments arguments;
    if (Outcome bad = parseArguments(words, runOptions(Place::Shell), arguments))
        return refusal(*bad);
    Sequence sequence;
    if (Outcome bad = sequenceFrom(arguments, sequence))
        return refusal(*bad);
    if (sequence.needsMeter && !m_meter)
        return refusal(fail(ExitStatus::Usage,
                            QStringLiteral("the sequence measures: start the shell with --meter CMD")));
    if (sequence.needsPassword) {
        if (Outcome bad = askShellPassword())
            return refusal(*bad);
    }
    ++m_generation;
    // Ended by "stop" as well as by the shell's own interrupt.
    Interrupt stopRun;
    connect(&m_interrupt, &Interrupt::requestedNow, &stopRun, &Interrupt::request);
    m_runStop = &stopRun;
    SequenceRunner runner(m_session, stopRun);
    runner.setMeter(m_meter);
    // A prompt is an event; the script answers with "answer KEY".
    runner.askOperator = [this](const Step &step) -> std::optional<QChar> {
        event({{QStringLiteral("event"), QStringLiteral("prompt")},
               {QStringLiteral("step"), step.number},
               {QStringLiteral("text"), step.prompt},
               {QStringLiteral("keys"), step.keys}});
        QString line;
        QString why;
        while (nextLine(line, why)) {
            const QStringList words = line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (words.size() == 2 && words[0] == QLatin1String("answer") && words[1].size() == 1 &&
                step.keys.contains(words[1].front()))
                return words[1].front();
            if (words.value(0) == QLatin1String("stop")) {
                m_queue.push_front({line, QString()}); // answered in its turn, after the run
                return std::nullopt;
            }
            answer(refusal(fail(ExitStatus::Usage,
                                QStringLiteral("step %1 waits for its answer: answer one of %2")
                                    .arg(step.number, step.keys))));
        }
        return std::nullopt;
    };
    const Outcome result = runner.run(sequence);
    m_runStop = nullptr;
    if (result)
        return refusal(*result);
    return ok(
        {{QStringLiteral("steps"), runner.stepsRun()}, {QStringLiteral("stopped"), stopRun.requested()}});
}

void Shell::setLut(const std::optional<Media::GrayLut> &lut)
{
    m_lut = lut;
    useLut(m_session, lut);
}

QJsonObject Shell::measure(const QStringList &words)
{
    Arguments arguments;
    if (Outcome bad = parseArguments(words, {{kSettleOption, kCountOption}, {}}, arguments))
        return refusal(*bad);
    if (Outcome bad = noPositionals(arguments, QStringLiteral("measure")))
        return refusal(*bad);
    if (!m_meter)
        return refusal(fail(ExitStatus::Usage, QStringLiteral("no meter: start the shell with --meter CMD")));
    Measure::RunOptions options;
    options.meter = *m_meter;
    if (Outcome bad = spotFrom(arguments, options))
        return refusal(*bad);
    Measure::Measurement measurement(&m_session, options);
    connect(&m_interrupt, &Interrupt::requestedNow, &measurement, &Measure::Measurement::stop);
    const Measure::RunResult result = measurement.run();
    if (!result.ok())
        return refusal(measureFailure(result));
    return ok(readingJson(result.readings.value(0), options.count));
}

QJsonObject Shell::lut(const QStringList &words)
{
    if (words.size() != 1)
        return refusal(fail(ExitStatus::Usage, QStringLiteral("lut takes one word: a LUT file, or off")));
    if (words.first() == QLatin1String("off")) {
        setLut(std::nullopt);
        return ok({{QStringLiteral("lut"), QJsonValue(QJsonValue::Null)}});
    }
    Measure::LutFile file;
    QString error;
    if (!Measure::readLutFile(words.first(), &file, &error))
        return refusal(fail(ExitStatus::Usage, error));
    setLut(file.lut);
    return ok({{QStringLiteral("lut"), file.lut.name},
               {QStringLiteral("crc32"), Patterns::checksumText(file.lut.checksum)}});
}

QJsonObject Shell::status() const
{
    const Session::PanelContent &panel = m_session.panel();
    QJsonObject fields{{QStringLiteral("board"), m_session.link().serial},
                       {QStringLiteral("open"), m_session.link().isOpen()},
                       {QStringLiteral("output"), outputText(m_session)}};
    if (!panel.isIdle())
        fields.insert(QStringLiteral("showing"), describe(panel));
    const quint64 frames = m_session.playback().taken;
    if (panel.kind == Session::PanelContent::Kind::Video || frames > 0) {
        fields.insert(QStringLiteral("frames"), qint64(frames));
        fields.insert(QStringLiteral("seconds"), hundredths(playedSeconds(m_session)));
        fields.insert(QStringLiteral("fps"), hundredths(deliveredFps(m_session)));
    }
    fields.insert(QStringLiteral("lut"),
                  m_lut ? QJsonValue(Measure::lutLabel(*m_lut)) : QJsonValue(QJsonValue::Null));
    if (m_playbackError)
        fields.insert(kError, m_playbackError->message);
    const QString log = logProblem();
    if (!log.isEmpty())
        fields.insert(QStringLiteral("log"), log);
    return ok(fields);
}

} // namespace Cli
