#include "cli_app.h"

#include "actions.h"
#include "board_watch.h"
#include "command_line.h"
#include "help_text.h"
#include "log_manager.h"
#include "measure_verb.h"
#include "panel_session.h"
#include "password_prompt.h"
#include "port_manager.h"
#include "run_report.h"
#include "sequence_runner.h"
#include "serve.h"
#include "shell.h"
#include "signal_watch.h"
#include "verb_options.h"

#include <render.h>

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace Cli {

namespace {

using namespace std::chrono_literals;

const char *const kProgramPrefix = "vexora-cli: ";
// The video progress line is redrawn this often on a terminal.
constexpr std::chrono::milliseconds kProgressPeriod = 250ms;

void print(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

bool onTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

// The log writer and the port manager, as the window holds them: created before the verb runs,
// destroyed after it, port manager first so that its last lines reach the log.
class LinkLayer
{
  public:
    LinkLayer()
    {
        LogManager::createInstance();
        PortManager::createInstance();
    }
    ~LinkLayer()
    {
        PortManager::destroyInstance();
        // Every line written, so that a log that could not be written is told before the end.
        LogManager::instance()->finish();
        tellLogProblem();
        LogManager::destroyInstance();
    }
    LinkLayer(const LinkLayer &) = delete;
    LinkLayer &operator=(const LinkLayer &) = delete;
};

// "frame 120  00:04.0  30.0 fps", redrawn in place on standard error while a video plays.
class ProgressLine
{
  public:
    explicit ProgressLine(const Session::PanelSession &session) : m_session(session)
    {
        if (!onTerminal())
            return;
        QObject::connect(&m_timer, &QTimer::timeout, [this] { draw(); });
        m_timer.start(kProgressPeriod);
    }
    ~ProgressLine()
    {
        if (m_timer.isActive()) {
            draw();
            print(stderr, QStringLiteral("\n"));
        }
    }

  private:
    void draw()
    {
        const double s = playedSeconds(m_session);
        const int minutes = int(s / 60);
        print(stderr, QStringLiteral("\rframe %1  %2:%3  %4 fps ")
                          .arg(m_session.playback().taken)
                          .arg(minutes, 2, 10, QLatin1Char('0'))
                          .arg(s - minutes * 60, 4, 'f', 1, QLatin1Char('0'))
                          .arg(deliveredFps(m_session), 0, 'f', 1));
    }

    const Session::PanelSession &m_session;
    QTimer m_timer;
};

// The table with --lut FILE, the gray LUT every frame of the verb goes through.
OptionTable withLut(OptionTable table)
{
    table.valued.insert(kLutOption);
    return table;
}

// The words of a verb that works on a board, and the board's serial.
Outcome boardArguments(const QStringList &words, const OptionTable &table, Arguments &arguments,
                       QString &serial)
{
    if (Outcome bad = parseArguments(words, table, arguments))
        return bad;
    return serialFrom(arguments, serial);
}

// A board opened for the verb, its output ended and the board closed on every way out.
struct Bench
{
    Session::PanelSession session;
    std::unique_ptr<BoardWatch> watch;

    // Opens the board and watches for its removal from then on.
    Outcome openAndWatch(const QString &serial)
    {
        if (Outcome bad = openBoard(session, serial))
            return bad;
        watch = std::make_unique<BoardWatch>(session, serial);
        return std::nullopt;
    }

    // The password, when one is needed, is asked before the board is touched: a refused one sends
    // nothing.
    Outcome open(const QString &serial, bool needsPassword)
    {
        if (needsPassword) {
            if (Outcome bad = askPassword(readStdinLine))
                return bad;
        }
        return openAndWatch(serial);
    }

    // The first failure wins; ending the output (output stop) and closing (the mark) still run
    // after one.
    Outcome finish(Outcome result)
    {
        Outcome closed = fromSession(session.close());
        return result ? result : closed;
    }
};

Outcome listVerb(const QStringList &words)
{
    Arguments arguments;
    if (Outcome bad = parseArguments(words, listOptions(), arguments))
        return bad;
    if (Outcome bad = noPositionals(arguments, QStringLiteral("list")))
        return bad;
    if (arguments.flags.contains(kJsonOption)) {
        const QJsonObject list{{QStringLiteral("boards"), boardsJson()}};
        print(stdout,
              QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
    } else {
        print(stdout, boardsTable());
    }
    return std::nullopt;
}

Outcome sendVerb(const QStringList &words)
{
    Arguments arguments;
    QString serial;
    DevicePacket::PanelSettings settings;
    if (Outcome bad = boardArguments(words, sendOptions(Place::CommandLine), arguments, serial))
        return bad;
    if (Outcome bad = settingsFrom(arguments, settings))
        return bad;
    Bench bench;
    if (Outcome bad = bench.open(serial, settings.calibration.has_value()))
        return bad;
    return bench.finish(fromSession(bench.session.sendSettings(settings)));
}

Outcome showVerb(const QStringList &words, Interrupt &interrupt)
{
    Arguments arguments;
    QString serial;
    ShowRequest request;
    if (Outcome bad = boardArguments(words, withLut(showOptions(Place::CommandLine)), arguments, serial))
        return bad;
    std::optional<Measure::LutFile> lut;
    if (Outcome bad = lutFrom(arguments, lut))
        return bad;
    arguments.values.remove(kLutOption);
    if (Outcome bad = showFrom(arguments, request))
        return bad;
    Bench bench;
    if (Outcome bad = bench.open(serial, false))
        return bad;
    if (lut)
        useLut(bench.session, lut->lut);
    if (Outcome bad = show(bench.session, request))
        return bench.finish(bad);
    Outcome result;
    if (playsOnClock(request)) {
        const ProgressLine progress(bench.session);
        // A played pattern counts its frames itself and ends on its own.
        const bool counted = request.kind == ShowRequest::Kind::Pattern;
        waitOn(bench.session, interrupt, counted ? std::nullopt : request.duration, &result);
    } else if (waitOn(bench.session, interrupt, request.duration) == WaitEnd::LinkLost) {
        // A still ends at once when the board goes (status 6), not at the end of its time.
        result = fail(ExitStatus::WriteFailed, bench.session.link().why);
    }
    return bench.finish(result);
}

// A prompt step on the terminal: the question on standard error, the answer a line of standard input.
std::optional<QChar> terminalAnswer(const Step &step)
{
    QStringList choices;
    for (const QChar key : step.keys)
        choices << key;
    for (;;) {
        print(stderr,
              QStringLiteral("%1 %2 [%3] ").arg(step.number, step.prompt, choices.join(QLatin1Char('/'))));
        QString line;
        if (!readStdinLine(line))
            return std::nullopt;
        const QString answer = line.trimmed().toLower();
        if (answer.size() == 1 && step.keys.contains(answer.front()))
            return answer.front();
    }
}

Outcome runVerb(const QStringList &words, Interrupt &interrupt)
{
    Arguments arguments;
    QString serial;
    OptionTable table = withLut(runOptions(Place::CommandLine));
    table.valued += {kMeterOption, kMeterTimeoutOption};
    if (Outcome bad = boardArguments(words, table, arguments, serial))
        return bad;
    RunReport report(RunInfo{arguments.values.value(kDutOption), arguments.values.value(kStationOption),
                             arguments.values.value(kOperatorOption), arguments.positionals.value(0)});
    report.logStarted();
    // Every way out writes the report, saying why the run ended.
    const auto finish = [&](Outcome result) {
        report.finish(result ? result->status : ExitStatus::Ok);
        report.logEnded();
        if (Outcome bad =
                report.write(arguments.values.value(kReportOption), arguments.values.value(kJunitOption)))
            return result ? result : bad;
        return result;
    };
    std::optional<std::chrono::milliseconds> resume;
    if (arguments.values.contains(kResumeOption)) {
        std::chrono::milliseconds limit{0};
        if (Outcome bad = checkSeconds(arguments.values.value(kResumeOption), kResumeOption, limit)) {
            report.runError(QStringLiteral("check"), bad->message);
            return finish(bad);
        }
        resume = limit;
    }
    std::optional<Measure::LutFile> lut;
    std::optional<Measure::MeterCommand> meter;
    Outcome checked = lutFrom(arguments, lut);
    if (!checked)
        checked = meterFrom(arguments, meter);
    for (const QString &option : {kLutOption, kMeterOption, kMeterTimeoutOption})
        arguments.values.remove(option);
    Sequence sequence;
    if (!checked)
        checked = sequenceFrom(arguments, sequence);
    if (!checked && sequence.needsMeter && !meter)
        checked = fail(ExitStatus::Usage,
                       QStringLiteral("the sequence measures with no meter of its own: give --meter CMD"));
    if (checked) {
        report.runError(QStringLiteral("check"), checked->message);
        return finish(checked);
    }
    Bench bench;
    if (Outcome bad = bench.open(serial, sequence.needsPassword)) {
        report.runError(QStringLiteral("open"), bad->message);
        return finish(bad);
    }
    report.setBoard(serial, boardKind(serial));
    if (lut) {
        useLut(bench.session, lut->lut);
        report.setLut(lut->lut);
    }
    SequenceRunner runner(bench.session, interrupt);
    runner.setReport(&report);
    runner.setMeter(meter);
    if (resume)
        runner.setResume(serial, *resume);
    if (!arguments.flags.contains(kNoPromptOption))
        runner.askOperator = terminalAnswer;
    if (onTerminal())
        runner.onStep = [](const Step &step) { print(stderr, step.label + QLatin1Char('\n')); };
    return finish(bench.finish(runner.run(sequence)));
}

Outcome shellVerb(const QStringList &words, Interrupt &interrupt, ExitStatus &status)
{
    Arguments arguments;
    QString serial;
    OptionTable table = withLut(shellOptions());
    table.valued += {kMeterOption, kMeterTimeoutOption};
    if (Outcome bad = boardArguments(words, table, arguments, serial))
        return bad;
    if (Outcome bad = noPositionals(arguments, QStringLiteral("shell")))
        return bad;
    std::optional<Measure::LutFile> lut;
    std::optional<Measure::MeterCommand> meter;
    if (Outcome bad = lutFrom(arguments, lut))
        return bad;
    if (Outcome bad = meterFrom(arguments, meter))
        return bad;
    Bench bench;
    if (Outcome bad = bench.openAndWatch(serial)) {
        // The driving script reads its answer from standard output.
        print(stdout, QString::fromUtf8(answerLine(refusal(*bad))));
        return bad;
    }
    // The shell holds the board as long as it runs: a board that comes back is opened again.
    bench.watch->reopenWhenBack();
    Shell shell(bench.session, interrupt);
    shell.setMeter(meter);
    if (lut)
        shell.setLut(lut->lut);
    status = shell.run();
    return bench.finish(std::nullopt);
}

Outcome serveVerb(const QStringList &words, Interrupt &interrupt)
{
    Arguments arguments;
    QString serial;
    if (Outcome bad = boardArguments(words, serveOptions(), arguments, serial))
        return bad;
    if (Outcome bad = noPositionals(arguments, QStringLiteral("serve")))
        return bad;
    if (!arguments.values.contains(kListenOption))
        return fail(ExitStatus::Usage, QStringLiteral("--listen is missing: HOST:PORT, e.g. 127.0.0.1:5025"));
    ListenAddress tcp;
    if (Outcome bad = parseListenAddress(arguments.values.value(kListenOption), tcp))
        return bad;
    std::optional<ListenAddress> webSocket;
    if (arguments.values.contains(kWebSocketOption)) {
        webSocket.emplace();
        if (Outcome bad = parseListenAddress(arguments.values.value(kWebSocketOption), *webSocket))
            return bad;
    }
    QByteArray token;
    if (arguments.values.contains(kTokenFileOption)) {
        if (Outcome bad = readTokenFile(arguments.values.value(kTokenFileOption), token))
            return bad;
    } else {
        // Anyone who can reach another address could drive the panel.
        for (const ListenAddress *address : {&tcp, webSocket ? &*webSocket : nullptr}) {
            if (address && !address->host.isLoopback())
                return fail(ExitStatus::Usage,
                            QStringLiteral("listening on %1 needs --token-file (a file of yours, mode 0600, "
                                           "holding a secret of %2 characters or more)")
                                .arg(address->host.toString())
                                .arg(kMinTokenLength));
        }
    }
    Bench bench;
    if (Outcome bad = bench.openAndWatch(serial))
        return bad;
    bench.watch->reopenWhenBack();
    Server server(bench.session, interrupt, serial, token);
    if (Outcome bad = server.listen(tcp, webSocket))
        return bench.finish(bad);
    QString where = QStringLiteral("tcp %1").arg(server.tcpAddress());
    if (webSocket)
        where += QStringLiteral(", websocket ws://%1").arg(server.webSocketAddress());
    print(stderr,
          QString::fromLatin1(kProgramPrefix) + QStringLiteral("serving %1 on %2\n").arg(serial, where));
    // Until Ctrl+C or SIGTERM: the end of a video or the loss of the board is the clients' to see.
    QEventLoop loop;
    QObject::connect(&interrupt, &Interrupt::requestedNow, &loop, &QEventLoop::quit);
    if (!interrupt.requested())
        loop.exec();
    return bench.finish(std::nullopt);
}

Outcome measureVerb(const QStringList &words, Interrupt &interrupt)
{
    Arguments arguments;
    QString serial;
    MeasureRequest request;
    if (Outcome bad = boardArguments(words, measureOptions(), arguments, serial))
        return bad;
    if (Outcome bad = measureFrom(arguments, request))
        return bad;
    Bench bench;
    if (Outcome bad = bench.open(serial, false))
        return bad;
    // The board is closed (the panel idle again, as it was) before the files are written.
    std::function<Outcome()> report;
    Outcome result = measureOn(bench.session, request, interrupt, report);
    result = bench.finish(result);
    if (!result && report)
        return report();
    return result;
}

// Debug output (the log writer echoes every line there) would bury the answers.
void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    print(stderr, QString::fromLatin1(kProgramPrefix) + message + QLatin1Char('\n'));
}

} // namespace

bool drawsPng(const QStringList &arguments)
{
    if (arguments.value(0) != QLatin1String("measure"))
        return false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        const QString plot = a == QLatin1String("--plot")             ? arguments.value(i + 1)
                             : a.startsWith(QLatin1String("--plot=")) ? a.mid(7)
                                                                      : QString();
        if (plot.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

int run(const QStringList &arguments)
{
    if (arguments.isEmpty()) {
        print(stderr, QString::fromLatin1(kProgramPrefix) + QStringLiteral("no verb given; ") + usageHint() +
                          QLatin1Char('\n'));
        return int(ExitStatus::Usage);
    }
    const QString verb = arguments.first();
    const QStringList words = arguments.mid(1);
    if (verb == QLatin1String("--help") || verb == QLatin1String("-h") || verb == QLatin1String("help") ||
        words.contains(QStringLiteral("--help"))) {
        print(stdout, helpText());
        return int(ExitStatus::Ok);
    }
    if (verb == QLatin1String("--version")) {
        print(stdout, QStringLiteral("vexora-cli %1\n").arg(QLatin1String(VEXORA_VERSION)));
        return int(ExitStatus::Ok);
    }
    const QStringList verbs{QStringLiteral("list"),   QStringLiteral("send"),  QStringLiteral("show"),
                            QStringLiteral("run"),    QStringLiteral("shell"), QStringLiteral("serve"),
                            QStringLiteral("measure")};
    if (!verbs.contains(verb)) {
        print(stderr, QString::fromLatin1(kProgramPrefix) +
                          QStringLiteral("unknown verb \"%1\"; ").arg(verb) + usageHint() +
                          QLatin1Char('\n'));
        return int(ExitStatus::Usage);
    }

    qInstallMessageHandler(quietMessages);
    Interrupt interrupt;
    platform::SignalWatch signalWatch;
    QObject::connect(&signalWatch, &platform::SignalWatch::quitRequested, &interrupt, &Interrupt::request);

    Outcome result;
    ExitStatus status = ExitStatus::Ok;
    {
        const LinkLayer layer;
        if (verb == QLatin1String("list"))
            result = listVerb(words);
        else if (verb == QLatin1String("send"))
            result = sendVerb(words);
        else if (verb == QLatin1String("show"))
            result = showVerb(words, interrupt);
        else if (verb == QLatin1String("run"))
            result = runVerb(words, interrupt);
        else if (verb == QLatin1String("serve"))
            result = serveVerb(words, interrupt);
        else if (verb == QLatin1String("measure"))
            result = measureVerb(words, interrupt);
        else
            result = shellVerb(words, interrupt, status);
    }
    if (result) {
        print(stderr, QString::fromLatin1(kProgramPrefix) + result->message + QLatin1Char('\n'));
        if (result->status == ExitStatus::Usage)
            print(stderr, usageHint() + QLatin1Char('\n'));
        return int(result->status);
    }
    return int(status);
}

} // namespace Cli
