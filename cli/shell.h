#pragma once
// vexora-cli shell: the board stays open; each line of standard input is one command, answered by
// one JSON line on standard output ({"ok":true,...} or {"ok":false,"error":...,"status":N}).
// Commands run one after the other; lines that come in meanwhile wait their turn, except that
// "stop" also ends a running sequence at once.

#include "exit_status.h"

#include <QJsonObject>
#include <QObject>
#include <QStringList>

#include <deque>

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
    Shell(Session::PanelSession &session, Interrupt &interrupt, QObject *parent = nullptr);
    ~Shell() override;

    // Reads and answers until standard input ends, "quit", or the interrupt. The status to exit with.
    ExitStatus run();

  signals:
    // Input ended or "quit" was answered.
    void finished();

  private:
    void onLine(const QString &line);
    void processQueue();
    // Answers one command line.
    QJsonObject execute(const QString &line);
    QJsonObject send(const QStringList &words);
    QJsonObject show(const QStringList &words);
    QJsonObject runSequence(const QStringList &words);
    QJsonObject status() const;
    // The next line of standard input, waited for (the password of a calibration value).
    bool nextLine(QString &line);
    void answer(const QJsonObject &reply);

    Session::PanelSession &m_session;
    // Why the last playback ended on its own, if it failed; cleared by the next video.
    Outcome m_playbackError;
    Interrupt &m_interrupt;
    LineReader *m_reader;
    std::deque<QString> m_queue;
    bool m_inputEnded = false;
    bool m_busy = false;
    bool m_quit = false;
    // While a sequence runs: what "stop" sets to end it.
    Interrupt *m_runStop = nullptr;
    // Bumped by every change of output, so that a "--seconds" timer ends only what it was set for.
    quint64 m_generation = 0;
};

} // namespace Cli
