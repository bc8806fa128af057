#pragma once
// vexora-cli serve: the shell's commands, answers and events on a TCP socket (one line each) and a
// WebSocket (one text message each). One client at a time controls the board: the first that sends
// a command that changes the panel, until it disconnects or says "release"; the others may ask
// "status", "help", "list" and "events" and read events. Off loopback a token is required.

#include "exit_status.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class QWebSocketServer;

namespace Session {
class PanelSession;
}

namespace Cli {

class Interrupt;

// A line longer than this (without its line end) is refused whole.
constexpr qsizetype kMaxClientLine = 64 * 1024;
// A token shorter than this is no secret.
constexpr qsizetype kMinTokenLength = 16;

struct ListenAddress
{
    QHostAddress host;
    quint16 port = 0;
};

// "HOST:PORT", "[V6]:PORT" or "localhost:PORT"; port 0 takes a free one.
Outcome parseListenAddress(const QString &text, ListenAddress &out);
// The secret of a token file: a regular file of ours, no access for others, 16 characters or more.
Outcome readTokenFile(const QString &path, QByteArray &token);

// The serve file of a board (<runtime>/vexora/serve/SERIAL.json) while a live serve holds it:
// {"pid", "tcp", "websocket"}; empty otherwise.
QJsonObject servedBy(const QString &serial);

class Server : public QObject
{
    Q_OBJECT
  public:
    // `token` empty: no "auth" needed (loopback only, checked by the caller).
    Server(Session::PanelSession &session, Interrupt &interrupt, QString serial, QByteArray token,
           QObject *parent = nullptr);
    ~Server() override;

    Outcome listen(const ListenAddress &tcp, const std::optional<ListenAddress> &websocket);
    // "HOST:PORT" of each, as bound (empty when not listening).
    QString tcpAddress() const;
    QString webSocketAddress() const;

  private:
    class Client;
    void accept(std::unique_ptr<Client> client);
    void drop(Client *client);
    // serve's rules before a command runs: "auth", "release", the token and the controller.
    std::optional<QJsonObject> gate(Client *client, const QString &verb, const QStringList &words);
    void publish();

    Session::PanelSession &m_session;
    Interrupt &m_interrupt;
    QString m_serial;
    QByteArray m_token;
    QTcpServer *m_tcp = nullptr;
    QWebSocketServer *m_webSocket = nullptr;
    std::vector<std::unique_ptr<Client>> m_clients;
    Client *m_controller = nullptr;
    QString m_serveFile;
    QString m_throttleFile;
};

} // namespace Cli
