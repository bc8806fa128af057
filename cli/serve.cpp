#include "serve.h"

#include "actions.h"
#include "admin_throttle.h"
#include "board_folder.h"
#include "log_manager.h"
#include "shell.h"

#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Cli {

namespace {

const QString kServeFolder = QStringLiteral("serve");
const QString kTokenThrottleFile = QStringLiteral("token-lock.ini");
const QString kWebSocketName = QStringLiteral("vexora-cli serve");
constexpr int kListenBacklog = 128;
// Qt closes a WebSocket whose message is larger than this; up to it we refuse a long line and
// keep the client.
constexpr qint64 kMaxWebSocketMessage = 1 << 20;

// The commands that change the panel: they need control of the board; any client may send the rest.
const QSet<QString> &panelVerbs()
{
    static const QSet<QString> verbs{QStringLiteral("send"), QStringLiteral("show"), QStringLiteral("stop"),
                                     QStringLiteral("run")};
    return verbs;
}

QString hostPort(const QHostAddress &host, quint16 port)
{
    const QString text = host.toString();
    return host.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]:%2").arg(text).arg(port)
                                                            : QStringLiteral("%1:%2").arg(text).arg(port);
}

// Compares without telling by its time how much of the token was right.
bool sameSecret(const QByteArray &a, const QByteArray &b)
{
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QJsonObject okReply(QJsonObject fields)
{
    fields.insert(QStringLiteral("ok"), true);
    return fields;
}

void log(const QString &line)
{
    LogManager::instance()->addLog(QStringLiteral("serve: ") + line);
}

// Empty when the runtime folder cannot be used safely.
QString serveFilePath(const QString &name)
{
    const QString folder = d2xx::runtimeFolder(kServeFolder);
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name;
}

} // namespace

Outcome parseListenAddress(const QString &text, ListenAddress &out)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    const auto bad = [&](const QString &why) {
        return fail(ExitStatus::Usage, QStringLiteral("\"%1\" is not HOST:PORT (%2)").arg(text, why));
    };
    if (colon <= 0)
        return bad(QStringLiteral("no port"));
    QString host = text.left(colon);
    const QString portText = text.mid(colon + 1);
    bool numeric = !portText.isEmpty();
    for (const QChar c : portText)
        numeric = numeric && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const uint port = numeric ? portText.toUInt(&numeric) : 0;
    if (!numeric || port > 65535)
        return bad(QStringLiteral("the port is a number from 0 to 65535"));
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (host == QLatin1String("localhost"))
        out.host = QHostAddress(QHostAddress::LocalHost);
    else if (!out.host.setAddress(host))
        return bad(QStringLiteral("the host is an IP address or localhost"));
    out.port = quint16(port);
    return std::nullopt;
}

Outcome readTokenFile(const QString &path, QByteArray &token)
{
    const auto bad = [&](const QString &why) {
        return fail(ExitStatus::Usage, QStringLiteral("--token-file %1: %2").arg(path, why));
    };
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return bad(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st;
    QFile file;
    const bool statted = ::fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return bad(QStringLiteral("not a regular file"));
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        return bad(QStringLiteral("must be yours with mode 0600 (it is %1)")
                       .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0')));
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return bad(QStringLiteral("cannot be read"));
    }
    token = file.read(4096).trimmed();
    if (token.contains('\n') || token.contains(' ') || token.contains('\t'))
        return bad(QStringLiteral("holds more than one word"));
    if (token.size() < kMinTokenLength)
        return bad(QStringLiteral("the secret must have %1 characters or more").arg(kMinTokenLength));
    return std::nullopt;
}

QJsonObject servedBy(const QString &serial)
{
    if (!d2xx::isValidBoardSerial(serial))
        return {};
    const QString path = serveFilePath(serial + QStringLiteral(".json"));
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject record = QJsonDocument::fromJson(file.read(4096)).object();
    const pid_t pid = pid_t(record.value(QStringLiteral("pid")).toInteger());
    // A file left behind by a serve that died.
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM))
        return {};
    return record;
}

// One connection: its lines go to a shell of its own over the one session.
class Server::Client : public QObject
{
  public:
    Client(Server &server, QString name) : m_server(server), m_name(std::move(name)) {}

    void attach(QTcpSocket *socket)
    {
        m_tcp = socket;
        socket->setParent(this);
        makeShell([socket](const QByteArray &line) {
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->write(line);
        });
        connect(socket, &QTcpSocket::readyRead, this, [this] { readTcp(); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { m_server.drop(this); });
    }

    void attach(QWebSocket *socket)
    {
        m_webSocket = socket;
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(kMaxWebSocketMessage);
        makeShell([socket](const QByteArray &line) {
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->sendTextMessage(QString::fromUtf8(line.chopped(1)));
        });
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this](const QString &message) { takeMessage(message.toUtf8()); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this](const QByteArray &message) { takeMessage(message); });
        connect(socket, &QWebSocket::disconnected, this, [this] { m_server.drop(this); });
    }

    const QString &name() const { return m_name; }
    Shell &shell() { return *m_shell; }
    bool authenticated = false;
    bool leaving = false;

    void close()
    {
        if (m_tcp)
            m_tcp->disconnectFromHost();
        if (m_webSocket)
            m_webSocket->close();
    }

  private:
    // Answers, events and refusals all go out through `write`.
    void makeShell(Shell::Writer write)
    {
        m_write = std::move(write);
        m_shell = std::make_unique<Shell>(m_server.m_session, m_server.m_interrupt, m_write);
        m_shell->setGate([this](const QString &verb, const QStringList &words) {
            return m_server.gate(this, verb, words);
        });
    }

    void refuse(const QString &why) { m_write(answerLine(refusal(fail(ExitStatus::Usage, why)))); }

    // One line's bytes: UTF-8 or refused.
    void take(const QByteArray &bytes)
    {
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const QString line = decoder(bytes);
        if (decoder.hasError()) {
            refuse(QStringLiteral("the line is not UTF-8"));
            return;
        }
        m_shell->feed(line);
    }

    void readTcp()
    {
        m_pending += m_tcp->readAll();
        for (;;) {
            const qsizetype end = m_pending.indexOf('\n');
            if (m_skipping) {
                // The rest of a line already refused as too long.
                if (end < 0) {
                    m_pending.clear();
                    return;
                }
                m_pending.remove(0, end + 1);
                m_skipping = false;
                continue;
            }
            if (end < 0) {
                if (m_pending.size() > kMaxClientLine) {
                    refuse(QStringLiteral("a line over %1 bytes").arg(kMaxClientLine));
                    m_pending.clear();
                    m_skipping = true;
                }
                return;
            }
            QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.size() > kMaxClientLine)
                refuse(QStringLiteral("a line over %1 bytes").arg(kMaxClientLine));
            else
                take(line);
        }
    }

    void takeMessage(QByteArray message)
    {
        if (message.endsWith('\n'))
            message.chop(1);
        if (message.endsWith('\r'))
            message.chop(1);
        if (message.size() > kMaxClientLine)
            refuse(QStringLiteral("a message over %1 bytes").arg(kMaxClientLine));
        else if (message.contains('\n'))
            refuse(QStringLiteral("one command per message"));
        else
            take(message);
    }

    Server &m_server;
    QString m_name;
    QTcpSocket *m_tcp = nullptr;
    QWebSocket *m_webSocket = nullptr;
    Shell::Writer m_write;
    std::unique_ptr<Shell> m_shell;
    QByteArray m_pending;
    bool m_skipping = false;
};

Server::Server(Session::PanelSession &session, Interrupt &interrupt, QString serial, QByteArray token,
               QObject *parent)
    : QObject(parent), m_session(session), m_interrupt(interrupt), m_serial(std::move(serial)),
      m_token(std::move(token))
{
}

Server::~Server()
{
    if (!m_serveFile.isEmpty())
        QFile::remove(m_serveFile);
    // Shells first: their sequences end before the session goes.
    m_controller = nullptr;
    m_clients.clear();
}

Outcome Server::listen(const ListenAddress &tcp, const std::optional<ListenAddress> &websocket)
{
    if (!m_token.isEmpty()) {
        QString why;
        if (d2xx::runtimeFolder(kServeFolder, &why).isEmpty())
            return fail(ExitStatus::Failure, QStringLiteral("no place for the token's throttle: %1").arg(why));
        m_throttleFile = serveFilePath(kTokenThrottleFile);
    }
    m_tcp = new QTcpServer(this);
    m_tcp->setListenBacklogSize(kListenBacklog);
    if (!m_tcp->listen(tcp.host, tcp.port))
        return fail(ExitStatus::Usage, QStringLiteral("cannot listen on %1: %2")
                                           .arg(hostPort(tcp.host, tcp.port), m_tcp->errorString()));
    connect(m_tcp, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_tcp->nextPendingConnection()) {
            auto client = std::make_unique<Client>(*this, hostPort(socket->peerAddress(), socket->peerPort()));
            client->attach(socket);
            accept(std::move(client));
        }
    });
    if (websocket) {
        m_webSocket = new QWebSocketServer(kWebSocketName, QWebSocketServer::NonSecureMode, this);
        if (!m_webSocket->listen(websocket->host, websocket->port))
            return fail(ExitStatus::Usage,
                        QStringLiteral("cannot listen on %1: %2")
                            .arg(hostPort(websocket->host, websocket->port), m_webSocket->errorString()));
        connect(m_webSocket, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket *socket = m_webSocket->nextPendingConnection()) {
                auto client =
                    std::make_unique<Client>(*this, hostPort(socket->peerAddress(), socket->peerPort()));
                client->attach(socket);
                accept(std::move(client));
            }
        });
    }
    publish();
    log(QStringLiteral("serving %1 on %2%3%4")
            .arg(m_serial, tcpAddress(), m_webSocket ? QStringLiteral(" and ws://") : QString(),
                 webSocketAddress()));
    return std::nullopt;
}

QString Server::tcpAddress() const
{
    return m_tcp && m_tcp->isListening() ? hostPort(m_tcp->serverAddress(), m_tcp->serverPort()) : QString();
}

QString Server::webSocketAddress() const
{
    return m_webSocket && m_webSocket->isListening()
               ? hostPort(m_webSocket->serverAddress(), m_webSocket->serverPort())
               : QString();
}

void Server::publish()
{
    if (!d2xx::isValidBoardSerial(m_serial))
        return;
    const QString path = serveFilePath(m_serial + QStringLiteral(".json"));
    if (path.isEmpty())
        return;
    QSaveFile file(path);
    QJsonObject record{{QStringLiteral("pid"), qint64(::getpid())}, {QStringLiteral("tcp"), tcpAddress()}};
    if (m_webSocket)
        record.insert(QStringLiteral("websocket"), webSocketAddress());
    if (file.open(QIODevice::WriteOnly)) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(QJsonDocument(record).toJson(QJsonDocument::Compact));
        if (file.commit())
            m_serveFile = path;
    }
}

void Server::accept(std::unique_ptr<Client> client)
{
    Client *raw = client.get();
    log(QStringLiteral("client %1 connected").arg(raw->name()));
    // "quit" ends the connection once its answer is out; the disconnection then drops the client.
    // A client already gone goes once its shell has finished.
    connect(&raw->shell(), &Shell::finished, this, [this, raw] {
        if (raw->leaving)
            drop(raw);
        else
            raw->close();
    });
    m_clients.push_back(std::move(client));
}

void Server::drop(Client *client)
{
    const auto find = [this, client] {
        return std::find_if(m_clients.begin(), m_clients.end(),
                            [client](const std::unique_ptr<Client> &c) { return c.get() == client; });
    };
    auto it = find();
    if (it == m_clients.end())
        return;
    if (!client->leaving) {
        client->leaving = true;
        log(QStringLiteral("client %1 left").arg(client->name()));
        if (m_controller == client) {
            // What it put on the panel stays; a sequence it was running ends as "stop" ends it.
            m_controller = nullptr;
            log(QStringLiteral("client %1 gave up control").arg(client->name()));
        }
        // Its shell's end may come back here at once.
        client->shell().abandon();
        it = find();
        if (it == m_clients.end())
            return;
    }
    // A command still in progress returns first; the shell's end then drops the client.
    if (client->shell().busy())
        return;
    std::unique_ptr<Client> gone = std::move(*it);
    m_clients.erase(it);
    // Not within the client's own call stack.
    gone.release()->deleteLater();
}

std::optional<QJsonObject> Server::gate(Client *client, const QString &verb, const QStringList &words)
{
    if (verb == QLatin1String("auth")) {
        if (m_token.isEmpty() || client->authenticated)
            return okReply({{QStringLiteral("auth"), true}});
        AdminThrottle throttle(m_throttleFile, [] { return std::chrono::system_clock::now(); });
        const std::chrono::seconds left = throttle.waitLeft();
        if (left.count() > 0) {
            log(QStringLiteral("token from %1 not checked: %2 s left to wait").arg(client->name()).arg(left.count()));
            return refusal(fail(ExitStatus::PasswordRefused,
                                QStringLiteral("too many wrong tokens; try again in %1 s").arg(left.count())));
        }
        if (words.size() == 1 && sameSecret(words.first().toUtf8(), m_token)) {
            throttle.recordSuccess();
            client->authenticated = true;
            log(QStringLiteral("client %1 authenticated").arg(client->name()));
            return okReply({{QStringLiteral("auth"), true}});
        }
        const int failures = throttle.recordFailure();
        log(QStringLiteral("wrong token from %1 (%2 wrong in a row)").arg(client->name()).arg(failures));
        return refusal(fail(ExitStatus::PasswordRefused, QStringLiteral("wrong token")));
    }
    if (!m_token.isEmpty() && !client->authenticated && verb != QLatin1String("quit") &&
        verb != QLatin1String("exit"))
        return refusal(fail(ExitStatus::PasswordRefused, QStringLiteral("send auth TOKEN first")));
    if (verb == QLatin1String("release")) {
        if (m_controller == client) {
            m_controller = nullptr;
            log(QStringLiteral("client %1 released control").arg(client->name()));
        }
        return okReply({{QStringLiteral("control"), false}});
    }
    if (!panelVerbs().contains(verb))
        return std::nullopt;
    if (m_controller && m_controller != client)
        return refusal(fail(ExitStatus::InUse, QStringLiteral("another client controls the board")));
    if (!m_controller) {
        m_controller = client;
        log(QStringLiteral("client %1 took control").arg(client->name()));
    }
    return std::nullopt;
}

} // namespace Cli
