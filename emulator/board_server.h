#pragma once
// The emulated board on its socket: claims the serial in the board folder, listens, serves one
// connection at a time (a second one is told "busy" and closed), reads the stream into a
// BoardSession, records it, prints it when headless, and injects the --fault link faults.

#include "board_session.h"
#include "emulator_options.h"
#include "recorder.h"
#include "snapshots.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace emulator {

class BoardServer : public QObject
{
    Q_OBJECT
  public:
    explicit BoardServer(const Options &options, QObject *parent = nullptr);
    // Closes the connection and removes the socket and the lock file.
    ~BoardServer() override;

    // Claims the serial, opens the recording, listens. On failure `error` says why and nothing
    // is left behind in the board folder.
    bool start(QString *error);

    const Options &options() const { return m_options; }
    const BoardSession &session() const { return m_session; }
    QString socketPath() const { return m_socketPath; }
    bool isConnected() const { return m_client >= 0; }
    quint64 connections() const { return m_connections; }
    quint64 refusedConnections() const { return m_refused; }
    // Microseconds since start on the steady clock: the time base of the recording.
    qint64 nowUs() const;
    // Takes what the connection has waiting now, as a read wake-up would (not under a stall or a
    // slow link, which decide themselves when bytes are read).
    void takePending();
    // Saves the frame the panel shows now (the window's "Save panel"): into --snapshot-dir, else
    // the working folder. The file's path, or empty with `error` set.
    QString saveSnapshot(QString *error);

  signals:
    void connectionChanged(bool connected);
    // A message for the operator (standard error when headless, the status line in the window).
    void notice(const QString &text);

  private:
    void acceptPending();
    void readClient(qsizetype budget);
    void slowTick();
    void checkHangUp();
    void closeClient(const QString &why);
    void deliver(const char *data, qsizetype size);
    void flushOutput();
    void stopListening();

    Options m_options;
    BoardSession m_session;
    Recorder m_recorder;
    Snapshots m_snapshots;
    bool m_snapshotStills = false; // --snapshot-dir: every still frame
    std::chrono::steady_clock::time_point m_start;

    QString m_socketPath;
    QString m_lockPath;
    int m_lockFd = -1;
    int m_listenFd = -1;
    int m_client = -1;
    QSocketNotifier *m_acceptNotifier = nullptr;
    QSocketNotifier *m_readNotifier = nullptr;
    QTimer *m_slowTimer = nullptr;
    QTimer *m_hangUpTimer = nullptr;
    double m_slowBudget = 0;
    std::chrono::steady_clock::time_point m_lastSlowTick;
    std::vector<char> m_readBuffer;
    QByteArray m_stdoutLines;
    quint64 m_connections = 0;
    quint64 m_refused = 0;
    quint64 m_connectionBytes = 0;
    bool m_recordFailureReported = false;
};

} // namespace emulator
