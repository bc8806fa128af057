#pragma once
// vexora-cli shell: the board stays open; each line of standard input is one command, answered by
// one JSON line on standard output ({"ok":true,...} or {"ok":false,"error":...,"status":N}).
// Commands run one after the other; lines that come in meanwhile wait their turn, except that
// "stop" also ends a running sequence at once. The same commands and answers serve network
// clients (serve): then the lines come through feed() and the answers go to the client.

#include "exit_status.h"

#include <gray_lut.h>
#include <meter.h>

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>

namespace Session {
class PanelSession;
}

namespace Cli {

class Interrupt;
class LineReader;

// {"ok":false,"error":...,"status":N} for a refusal.
QJsonObject refusal(const Error &error);
// One answer line, "ok" first, with its line end.
QByteArray answerLine(const QJsonObject &reply);

class Shell : public QObject
{
    Q_OBJECT
  public:
    // Takes one answer or event line, with its line end.
    using Writer = std::function<void(const QByteArray &line)>;
    // Asked before a command runs, with its verb and the words after it: an answer given is the
    // line's answer instead of running it (serve's "auth", "release" and the controller rule).
    using Gate = std::function<std::optional<QJsonObject>(const QString &verb, const QStringList &words)>;

    // Standard input and standard output.
    Shell(Session::PanelSession &session, Interrupt &interrupt, QObject *parent = nullptr);
    // Lines from feed(), answers to `write`.
    Shell(Session::PanelSession &session, Interrupt &interrupt, Writer write, QObject *parent = nullptr);
    ~Shell() override;

    void setGate(Gate gate) { m_gate = std::move(gate); }
    // One line of input, without its line end; endOfInput() after the last.
    void feed(const QString &line);
    // In a line's place, a line that is not to be run (over-long, or cut short), answered as refused.
    void feedRefused(const QString &why);
    void endOfInput();
    // The reader is gone: its queued lines go, a sequence it runs ends as "stop" ends it, and the
    // input ends.
    void abandon();
    // A command is being answered (it may be waiting on the event loop).
    bool busy() const { return m_busy; }
    // The meter of "measure" (none: "measure" is refused) and the LUT the shell starts with.
    void setMeter(const std::optional<Measure::MeterCommand> &meter) { m_meter = meter; }
    void setLut(const std::optional<Media::GrayLut> &lut);

    // Reads and answers until standard input ends, "quit", or the interrupt. The status to exit with.
    ExitStatus run();

  signals:
    // Input ended or "quit" was answered.
    void finished();
    // A line was queued (what a command waiting for its next line waits on).
    void lineQueued();

  private:
    // One line of input: a command, or in its place why a line is not run.
    struct Line
    {
        QString text;
        QString refused;
    };
    void onLine(const QString &line);
    void queue(Line line);
    // "events off|on|video".
    QJsonObject events(const QStringList &words);
    void onFrameTaken(quint64 number, qint64 microseconds, quint32 crc32);
    void event(const QJsonObject &fields);
    void processQueue();
    // Answers one command line.
    QJsonObject execute(const QString &line);
    QJsonObject send(const QStringList &words);
    QJsonObject show(const QStringList &words);
    QJsonObject runSequence(const QStringList &words);
    QJsonObject measure(const QStringList &words);
    QJsonObject lut(const QStringList &words);
    QJsonObject status() const;
    // The next line of input, waited for (the password of a calibration value); false when none
    // comes, with `why`.
    bool nextLine(QString &line, QString &why);
    Outcome askShellPassword();
    void answer(const QJsonObject &reply);

    Session::PanelSession &m_session;
    std::optional<Measure::MeterCommand> m_meter;
    std::optional<Media::GrayLut> m_lut;
    // Why the last playback ended on its own, if it failed; cleared by the next video.
    Outcome m_playbackError;
    Interrupt &m_interrupt;
    Writer m_write;
    Gate m_gate;
    LineReader *m_reader = nullptr;
    std::deque<Line> m_queue;
    bool m_inputEnded = false;
    bool m_busy = false;
    bool m_quit = false;
    // While a sequence runs: what "stop" sets to end it.
    Interrupt *m_runStop = nullptr;
    // Bumped by every change of output, so that a "--seconds" timer ends only what it was set for.
    quint64 m_generation = 0;
    enum class Events
    {
        Off,
        Stills, // still frames and the link's loss
        Video,  // and every video frame
    };
    Events m_events = Events::Off;
    // The board whose link was lost, until it is open again (board-back), and since when.
    QString m_lostBoard;
    QElapsedTimer m_lostFor;
};

} // namespace Cli
