// vexora-cli serve as network clients meet it: the real program against vexora-emulator processes,
// driven over TCP and a WebSocket, beside the shell on standard input.
#include "device_packet.h"
#include "emulator_process.h"
#include "folders.h"
#include "gray_clip.h"
#include "log_file.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>

#include <opencv2/core.hpp>

using namespace std::chrono_literals;

namespace {

// One limit for each wait that is meant to succeed; the waits end as soon as their condition
// holds, so a large value costs time only when something has failed.
constexpr std::chrono::milliseconds kTimeout = 30s;

using testsupport::Emulator;
using testsupport::recorded;

// A board and a serve of it, in a working folder of their own.
class Served
{
  public:
    // The extra arguments go after the fixed ones on the serve command line, for example
    // {"--token-file", path}.
    Served(const QString &serial, const QString &folder, QStringList extra = {})
        : m_serial(serial), m_folder(folder), m_extra(std::move(extra))
    {
    }
    ~Served()
    {
        // A failed QVERIFY or QCOMPARE returns from the test at once, before its stop(). Killing
        // and reaping the process here keeps it from outliving the test that started it.
        if (m_serve.state() != QProcess::NotRunning) {
            m_serve.kill();
            m_serve.waitForFinished();
        }
    }

    // Starts the board, then serve, and returns true only once both ports are known. tcpPort and
    // wsPort are 0 until then, so a client must not be made earlier.
    bool start()
    {
        // The folder has to exist before it is used as the working directory, as QProcess fails to
        // start a program in a missing one. It also holds the board's recording and the Logs
        // folder that log() reads.
        QDir().mkpath(m_folder);
        if (!emu.startBoard(m_serial, {"--record", m_folder + QStringLiteral("/rec")}))
            return false;
        m_serve.setWorkingDirectory(m_folder);
        // Port 0 lets the system pick free ports, so no test depends on a fixed port being free.
        // The real numbers are read from standard error below.
        m_serve.start(QStringLiteral(VEXORA_CLI_PATH),
                      QStringList{"serve", "--serial", m_serial, "--listen", "127.0.0.1:0", "--websocket",
                                  "127.0.0.1:0"} +
                          m_extra);
        const QRegularExpression serving(QStringLiteral("tcp 127\\.0\\.0\\.1:(\\d+), websocket ws://127\\.0\\.0\\.1:(\\d+)"));
        // The wait also ends when the process has exited, so a refused start fails at once instead
        // of after the full time-out. The tcpPort check after the wait tells that case from a real
        // start.
        return QTest::qWaitFor(
            [&] {
                // Output can arrive in pieces, so it is gathered in m_err and the whole text is
                // matched again on each pass.
                m_err += m_serve.readAllStandardError();
                const QRegularExpressionMatch m = serving.match(QString::fromUtf8(m_err));
                if (!m.hasMatch())
                    return m_serve.state() == QProcess::NotRunning;
                tcpPort = quint16(m.captured(1).toUInt());
                wsPort = quint16(m.captured(2).toUInt());
                return true;
            },
            int(kTimeout.count())) &&
               tcpPort != 0;
    }
    // SIGTERM, as a station ends it; the exit code.
    int stop()
    {
        ::kill(pid_t(m_serve.processId()), SIGTERM);
        // -1 stands for a process that did not end in time, so comparing the result with 0 covers
        // both a hang and a failing exit code.
        if (!m_serve.waitForFinished(int(kTimeout.count())))
            return -1;
        return m_serve.exitCode();
    }
    // Stops the emulator and then reads its recording. Call it after stop(), or the packets serve
    // sends while shutting down are not in the list yet.
    QList<QByteArray> board()
    {
        // The failure comes back as a one-entry list holding text, so a comparison with real
        // packets fails instead of passing on an incomplete recording.
        if (emu.stop() != 0)
            return {QByteArray("emulator did not stop cleanly")};
        return recorded(m_folder + QStringLiteral("/rec"));
    }
    QString log() const { return testsupport::logMessages(m_folder + QStringLiteral("/Logs")).join('\n'); }

    // Public because tests also reach the board directly: to read its output, or to kill it while
    // serve runs.
    Emulator emu;
    quint16 tcpPort = 0;
    quint16 wsPort = 0;

  private:
    QString m_serial;
    QString m_folder;
    QStringList m_extra;
    QProcess m_serve;
    // All of the standard error read so far by start(), kept whole for the port match.
    QByteArray m_err;
};

// One network client: each line sent, its answer read; event lines kept aside.
class Client
{
  public:
    // Tests hold either kind of client in a unique_ptr to Client, so deleting through the base
    // must reach the socket in the derived class.
    virtual ~Client() = default;
    // Takes one command without a line end; each face adds the framing it needs, a newline over
    // TCP or one text message over the WebSocket.
    virtual void send(const QByteArray &line) = 0;
    // The next answer line (not an event), or empty after the time-out.
    QByteArray answer()
    {
        // qWaitFor runs the event loop between calls of takeAnswer(). The WebSocket client needs
        // that loop to receive anything, while the TCP client reads in poll().
        if (!QTest::qWaitFor([&] { return takeAnswer(); }, int(kTimeout.count())))
            return QByteArray();
        return m_answers.isEmpty() ? QByteArray() : m_answers.takeFirst();
    }
    // Sends one command and parses the next queued answer. Answers carry no request id, so each
    // earlier send() must have had its answer read first, or this returns the older one. After a
    // time-out the object is empty: "ok" reads as false and "status" as 0.
    QJsonObject ask(const QByteArray &line)
    {
        send(line);
        return QJsonDocument::fromJson(answer()).object();
    }
    // Event objects in order of arrival. For a TCP client the list grows only while answer() or
    // ask() is polling, so waiting on its size alone would not fill it.
    QList<QJsonObject> events;
    virtual bool connected() const = 0;

  protected:
    // Sorts one incoming line: a JSON object with an "event" key is an event, and everything else
    // counts as an answer. Answers stay raw bytes so that tests can compare them exactly, key
    // order included.
    void received(const QByteArray &line)
    {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.contains(QStringLiteral("event")))
            events << object;
        else
            m_answers << line;
    }
    virtual void poll() {}

  private:
    bool takeAnswer()
    {
        poll();
        return !m_answers.isEmpty();
    }
    // Answers not yet taken, oldest first.
    QList<QByteArray> m_answers;
};

class TcpClient : public Client
{
  public:
    // connectToHost returns before the connection is made, so many clients can be started together
    // and open() called on each later.
    explicit TcpClient(quint16 port) { m_socket.connectToHost(QStringLiteral("127.0.0.1"), port); }
    bool open() { return m_socket.waitForConnected(int(kTimeout.count())); }
    void send(const QByteArray &line) override
    {
        m_socket.write(line + '\n');
        m_socket.flush();
    }
    // Adds no newline, so a test can send an unfinished line or bytes that are not text.
    void sendRaw(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }
    bool connected() const override { return m_socket.state() == QAbstractSocket::ConnectedState; }
    // abort() drops the connection at once and discards unsent data, like a client that vanishes.
    void close() { m_socket.abort(); }

  private:
    void poll() override
    {
        // Waits at most 10 ms for new data, so answer() gets back to its own time limit quickly
        // when nothing comes.
        m_socket.waitForReadyRead(10);
        // Only complete lines are taken; a partial one stays in the socket's buffer until a later
        // poll. chopped(1) removes the newline, so these lines compare equal to WebSocket
        // messages, which have none.
        while (m_socket.canReadLine())
            received(m_socket.readLine().chopped(1));
    }
    QTcpSocket m_socket;
};

class WsClient : public Client
{
  public:
    explicit WsClient(quint16 port)
    {
        // One text message is one line here. Messages arrive by signal while the event loop runs,
        // so this class needs no poll() of its own.
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived,
                         [this](const QString &m) { received(m.toUtf8()); });
        m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    }
    bool open()
    {
        return QTest::qWaitFor([&] { return connected(); }, int(kTimeout.count()));
    }
    void send(const QByteArray &line) override { m_socket.sendTextMessage(QString::fromUtf8(line)); }
    // Bytes that are not valid UTF-8 must go this way: send() converts through QString, which
    // would replace them before they left.
    void sendBinary(const QByteArray &bytes) { m_socket.sendBinaryMessage(bytes); }
    bool connected() const override { return m_socket.state() == QAbstractSocket::ConnectedState; }

  private:
    QWebSocket m_socket;
};

// Good and bad commands mixed, so refusals are compared between the faces as well as successes.
// Each line must give exactly one answer line, "help" included, because the test pairs lines with
// answers by count.
const QByteArrayList kTranscript{
    "status",
    "show pattern gray:64",
    "show pattern gray:65",
    "status",
    "show white --fps 3",
    "frobnicate",
    "show pattern gray:300",
    "stop",
    "send --vdd 2 --vss -2 --von 12 --voff -12 --vh 5 --vl 0 --fps 30",
    "status",
    "help",
};

} // namespace

class TestServe : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase() { QVERIFY(m_runtime.install()); }
    // Runs before each test and stops it early if the temporary folder could not be made.
    void init() { QVERIFY(m_work.isValid()); }

    void sameAnswersOnEveryFace();
    void oneController();
    void controllerLeavesMidVideo();
    void badLinesKeepTheClient_data();
    void badLinesKeepTheClient();
    void tokenAndAddressRules();
    void hundredClientsAtOnce();
    void listSaysWhoServes();
    void boardBackReachesEveryClient();

  private:
    // Each test takes its own name under the one temporary folder, so recordings and logs of
    // different serves stay apart.
    QString folder(const QString &name) const { return m_work.filePath(name); }
    testsupport::RuntimeFolder m_runtime;
    QTemporaryDir m_work;
};

// The shell's transcript over TCP, over a WebSocket and on standard input: the same answers line
// for line, and the same packets at each board.
void TestServe::sameAnswersOnEveryFace()
{
    QList<QByteArrayList> answers;
    QList<QList<QByteArray>> boards;

    // The three runs share one serial and follow one another; each emulator is stopped before the
    // next one starts.
    const QString serial = QStringLiteral("SRV-SAME");
    for (const QString face : {"tcp", "ws"}) {
        Served served(serial, folder(face));
        QVERIFY(served.start());
        std::unique_ptr<Client> client;
        if (face == QLatin1String("tcp")) {
            auto tcp = std::make_unique<TcpClient>(served.tcpPort);
            QVERIFY(tcp->open());
            client = std::move(tcp);
        } else {
            auto ws = std::make_unique<WsClient>(served.wsPort);
            QVERIFY(ws->open());
            client = std::move(ws);
        }
        QByteArrayList got;
        for (const QByteArray &line : kTranscript) {
            // The answer is awaited before the next line goes out, so a missing one shows up as an
            // empty entry in its own place.
            client->send(line);
            got << client->answer();
        }
        // serve ends before the board is read, so the packets of its shutdown are part of the
        // comparison.
        QCOMPARE(served.stop(), 0);
        answers << got;
        boards << served.board();
    }

    Emulator emu;
    QVERIFY(emu.startBoard(serial, {"--record", folder(QStringLiteral("sh/rec"))}));
    QProcess shell;
    shell.setWorkingDirectory(m_work.path());
    shell.start(QStringLiteral(VEXORA_CLI_PATH), {"shell", "--serial", serial});
    QVERIFY(shell.waitForStarted());
    // The shell gets all lines at once; closing its input is the end of file that lets it finish
    // by itself.
    shell.write(kTranscript.join('\n') + '\n');
    shell.closeWriteChannel();
    QVERIFY(shell.waitForFinished(int(kTimeout.count())));
    QCOMPARE(shell.exitCode(), 0);
    QByteArrayList got = shell.readAllStandardOutput().split('\n');
    // Splitting after the last newline leaves an empty entry, which would upset the line count.
    got.removeAll(QByteArray());
    answers << got;
    QCOMPARE(emu.stop(), 0);
    boards << recorded(folder(QStringLiteral("sh/rec")));

    // The network lists hold one entry per command by construction, so the equality checks below
    // also force the shell to have printed exactly that many lines.
    QCOMPARE(answers[0].size(), kTranscript.size());
    QCOMPARE(answers[0], answers[2]);
    QCOMPARE(answers[1], answers[2]);
    // Guards against a hollow match: two nearly empty recordings would be equal too.
    QVERIFY(boards[0].size() > 4);
    QVERIFY(boards[0] == boards[2]);
    QVERIFY(boards[1] == boards[2]);
}

// The first client that changes the panel holds it until "release"; the others may look.
void TestServe::oneController()
{
    Served served(QStringLiteral("SRV-CTL"), folder(QStringLiteral("ctl")));
    QVERIFY(served.start());
    TcpClient a(served.tcpPort);
    WsClient b(served.wsPort);
    QVERIFY(a.open());
    QVERIFY(b.open());

    // B listens before A shows anything, so A's first frame is sure to be among B's events.
    QVERIFY(b.ask("events on").value(QStringLiteral("ok")).toBool());
    QVERIFY(a.ask("show pattern gray:10").value(QStringLiteral("ok")).toBool());
    // Sent by hand instead of through ask(), because the exact bytes of the refusal are compared.
    b.send("show pattern gray:20");
    QCOMPARE(b.answer(), QByteArray(R"({"ok":false,"error":"another client controls the board","status":4})"));
    // "stop" changes the panel too, so it is refused with the same status 4.
    QCOMPARE(b.ask("stop").value(QStringLiteral("status")).toInt(), 4);
    // Looking needs no control, and A's pattern still showing proves that B's two refused commands
    // changed nothing.
    const QJsonObject status = b.ask("status");
    QCOMPARE(status.value(QStringLiteral("showing")).toString(), QStringLiteral("pattern gray:10"));
    // A's frame reached B as an event, with the checksum the board prints.
    QTRY_COMPARE_WITH_TIMEOUT(b.events.size(), 1, int(kTimeout.count()));
    QCOMPARE(b.events.first().value(QStringLiteral("event")).toString(), QStringLiteral("frame"));

    // After the release the first to change the panel is B, so the roles swap and A is now the one
    // refused with status 4.
    QVERIFY(a.ask("release").value(QStringLiteral("ok")).toBool());
    QVERIFY(b.ask("show pattern gray:20").value(QStringLiteral("ok")).toBool());
    QCOMPARE(a.ask("show pattern gray:30").value(QStringLiteral("status")).toInt(), 4);
    QTRY_COMPARE_WITH_TIMEOUT(b.events.size(), 2, int(kTimeout.count()));

    QCOMPARE(served.stop(), 0);
    const QList<QByteArray> board = served.board();
    // The checksum in B's last event must be one the emulator printed itself, which ties the event
    // to what the board really received.
    const QString crc = b.events.last().value(QStringLiteral("crc32")).toString();
    QVERIFY2(served.emu.output().contains("crc32=" + crc.toLatin1()), qPrintable(crc));
    // Mark, output start, two frames, and on SIGTERM output stop and the mark.
    QCOMPARE(board.size(), 6);
    // Six packets at positions 0 to 5, so mid(4) is the last two: the output stop and the closing
    // mark.
    QCOMPARE(board.mid(4), QList<QByteArray>({DevicePacket::outputStop(), DevicePacket::connectionMark()}));
}

// A controller that vanishes leaves its video playing and gives up control.
void TestServe::controllerLeavesMidVideo()
{
    const QString clip = folder(QStringLiteral("clip.mp4"));
    // Four frames at 20 fps last 200 ms, so only --loop keeps the clip running through the 300 ms
    // wait below.
    QVERIFY(testsupport::writeGrayClip(clip, {30, 90, 150, 210}));
    Served served(QStringLiteral("SRV-VID"), folder(QStringLiteral("vid")));
    QVERIFY(served.start());
    {
        TcpClient a(served.tcpPort);
        QVERIFY(a.open());
        // The path is quoted within the command, so a space in the temporary folder's name does
        // not split it.
        const QJsonObject shown = a.ask("show video \"" + clip.toUtf8() + "\" --fps 20 --loop");
        QVERIFY2(shown.value(QStringLiteral("ok")).toBool(), QJsonDocument(shown).toJson().constData());
        a.close();
    }
    TcpClient b(served.tcpPort);
    QVERIFY(b.open());
    const qint64 before = b.ask("status").value(QStringLiteral("frames")).toInteger();
    // At 20 fps a frame is due every 50 ms, so about six fall in this wait and the count must have
    // grown.
    QTest::qWait(300);
    const QJsonObject later = b.ask("status");
    QCOMPARE(later.value(QStringLiteral("output")).toString(), QStringLiteral("video"));
    QVERIFY(later.value(QStringLiteral("frames")).toInteger() > before);
    // An accepted "stop" from B is the proof that control was given up: while A still held it, B
    // would be refused.
    QVERIFY(b.ask("stop").value(QStringLiteral("ok")).toBool());
    QCOMPARE(b.ask("status").value(QStringLiteral("output")).toString(), QStringLiteral("idle"));
    QCOMPARE(served.stop(), 0);
}

void TestServe::badLinesKeepTheClient_data()
{
    QTest::addColumn<QString>("face");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    // 65537 bytes, one more than the 65536 allowed, so the limit is tested at its edge.
    const QByteArray longLine = QByteArray(64 * 1024 + 1, 'x');
    QTest::newRow("tcp long line") << "tcp" << longLine + '\n' << "a line over 65536 bytes";
    // 131074 bytes without a newline, then the start of a good line. The whole run must give a
    // single error, and the unfinished "status" must survive it.
    QTest::newRow("tcp long line in pieces") << "tcp" << longLine + longLine + "\nstatus" << "a line over 65536 bytes";
    // The bytes FF and FE never occur in UTF-8.
    QTest::newRow("tcp not UTF-8") << "tcp" << QByteArray("show pattern \xff\xfe\n") << "not UTF-8";
    // Control characters are valid UTF-8, so this line passes the encoding check and fails as a
    // command. The length 6 counts the newline.
    QTest::newRow("tcp junk") << "tcp" << QByteArray("\x01\x02\x7f{}\n", 6) << "unknown command";
    QTest::newRow("ws long message") << "ws" << longLine << "a message over 65536 bytes";
    // C3 opens a two-byte sequence, but 28 is no continuation byte.
    QTest::newRow("ws binary not UTF-8") << "wsbin" << QByteArray("\xc3\x28") << "not UTF-8";
    QTest::newRow("ws two lines") << "ws" << QByteArray("status\nstatus") << "one command per message";
}

// A bad line gets one error line, runs nothing, and the client stays.
void TestServe::badLinesKeepTheClient()
{
    QFETCH(QString, face);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    // The hash of the row's bytes gives each row its own folder, so no row reads another's
    // recording.
    Served served(QStringLiteral("SRV-BAD"), folder(QStringLiteral("bad-") + QString::number(qHash(bytes))));
    QVERIFY(served.start());
    std::unique_ptr<Client> client;
    if (face == QLatin1String("tcp")) {
        auto tcp = std::make_unique<TcpClient>(served.tcpPort);
        QVERIFY(tcp->open());
        tcp->sendRaw(bytes);
        client = std::move(tcp);
    } else {
        auto ws = std::make_unique<WsClient>(served.wsPort);
        QVERIFY(ws->open());
        if (face == QLatin1String("wsbin"))
            ws->sendBinary(bytes);
        else
            ws->send(bytes);
        client = std::move(ws);
    }
    const QJsonObject refused = QJsonDocument::fromJson(client->answer()).object();
    QVERIFY2(refused.value(QStringLiteral("error")).toString().contains(error),
             QJsonDocument(refused).toJson().constData());
    // The default of true makes an answer without an "ok" key fail instead of passing as a
    // refusal.
    QCOMPARE(refused.value(QStringLiteral("ok")).toBool(true), false);
    // For the row in pieces this completes the waiting "status", so ask() below reads that line's
    // answer first. The row with two lines in a message matches as well and sends an empty
    // message, which must not put an error ahead of the next answer.
    if (bytes.endsWith("status"))
        client->send(QByteArray()); // ends the line the pieces began
    QVERIFY(client->ask("status").value(QStringLiteral("ok")).toBool());
    QVERIFY(client->connected());
    QCOMPARE(served.stop(), 0);
    // Only the marks: nothing of a refused line reached the board.
    QCOMPARE(served.board(), QList<QByteArray>({DevicePacket::connectionMark(), DevicePacket::connectionMark()}));
}

// Off loopback only with a token; a token file must be private; wrong tokens are throttled and
// never logged.
void TestServe::tokenAndAddressRules()
{
    Emulator emu;
    QVERIFY(emu.startBoard(QStringLiteral("SRV-TOK")));
    // Runs serve with the given arguments until it exits, and returns its exit code and standard
    // error. It is meant for starts that must be refused, as a serve that keeps running would use
    // up the whole time-out.
    const auto refusedStart = [&](const QStringList &extra) {
        QProcess serve;
        serve.setWorkingDirectory(m_work.path());
        serve.start(QStringLiteral(VEXORA_CLI_PATH), QStringList{"serve", "--serial", "SRV-TOK"} + extra);
        serve.waitForFinished(int(kTimeout.count()));
        return std::make_pair(serve.exitCode(), QString::fromUtf8(serve.readAllStandardError()));
    };
    const auto [openCode, openText] = refusedStart({"--listen", "0.0.0.0:0"});
    QCOMPARE(openCode, 2);
    QVERIFY2(openText.contains(QStringLiteral("needs --token-file")), qPrintable(openText));

    const QString tokenFile = folder(QStringLiteral("token"));
    const QByteArray secret = "correct-horse-battery-staple";
    QFile file(tokenFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(secret + '\n');
    file.close();
    // Mode 0604: the owner's two bits plus read for others, which is enough to be refused.
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadOther | QFileDevice::WriteOwner));
    // The address is loopback here, so the file's mode is the only thing left to object to.
    const auto [modeCode, modeText] = refusedStart({"--listen", "127.0.0.1:0", "--token-file", tokenFile});
    QCOMPARE(modeCode, 2);
    QVERIFY2(modeText.contains(QStringLiteral("mode 0600")), qPrintable(modeText));
    // Served starts a board of its own with this serial, so the first one has to go.
    QCOMPARE(emu.stop(), 0);

    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    Served served(QStringLiteral("SRV-TOK"), folder(QStringLiteral("tok")), {"--token-file", tokenFile});
    QVERIFY(served.start());
    TcpClient client(served.tcpPort);
    QVERIFY(client.open());
    // Before "auth" even a look at the status is refused, with status 9.
    QCOMPARE(client.ask("status").value(QStringLiteral("status")).toInt(), 9);
    QCOMPARE(client.ask("show white").value(QStringLiteral("status")).toInt(), 9);
    // Three wrong guesses get the plain refusal; the attempt after them is the first one held
    // back.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(client.ask("auth wrong-guess-" + QByteArray::number(i)).value(QStringLiteral("error")).toString(),
                 QStringLiteral("wrong token"));
    // The fourth try waits, even with the right token.
    QVERIFY(client.ask("auth " + secret).value(QStringLiteral("error")).toString().startsWith(
        QStringLiteral("too many wrong tokens")));
    // The pause must be over after 2.1 s, and the same connection can then still authenticate.
    QTest::qWait(2100);
    QVERIFY(client.ask("auth " + secret).value(QStringLiteral("ok")).toBool());
    QVERIFY(client.ask("show white").value(QStringLiteral("ok")).toBool());
    QCOMPARE(served.stop(), 0);
    const QString log = served.log();
    QVERIFY(log.contains(QStringLiteral("wrong token from 127.0.0.1")));
    QVERIFY(!log.contains(QStringLiteral("wrong-guess")));
    QVERIFY(!log.contains(QString::fromLatin1(secret)));
}

// A hundred clients coming and going at once leave the server serving and the board untouched.
void TestServe::hundredClientsAtOnce()
{
    Served served(QStringLiteral("SRV-100"), folder(QStringLiteral("many")));
    QVERIFY(served.start());
    std::vector<std::unique_ptr<TcpClient>> clients;
    // Making a client only begins its connection, so all hundred are under way before the first is
    // waited for.
    for (int i = 0; i < 100; ++i)
        clients.push_back(std::make_unique<TcpClient>(served.tcpPort));
    for (auto &c : clients) {
        QVERIFY(c->open());
        c->send("status");
    }
    // Half leave without reading their answer, half read it.
    for (size_t i = 0; i < clients.size(); ++i) {
        // Odd indexes abort, 50 of them, with their answers still unread; the 50 even ones read
        // theirs.
        if (i % 2)
            clients[i]->close();
        else
            QVERIFY(!clients[i]->answer().isEmpty());
    }
    clients.clear();
    TcpClient last(served.tcpPort);
    QVERIFY(last.open());
    // "open" shows that serve still holds its board, not merely that it accepts connections.
    QVERIFY(last.ask("status").value(QStringLiteral("open")).toBool());
    QCOMPARE(served.stop(), 0);
    QCOMPARE(served.board(), QList<QByteArray>({DevicePacket::connectionMark(), DevicePacket::connectionMark()}));
}

void TestServe::listSaysWhoServes()
{
    Served served(QStringLiteral("SRV-LST"), folder(QStringLiteral("lst")));
    QVERIFY(served.start());
    QProcess list;
    list.start(QStringLiteral(VEXORA_CLI_PATH), {"list", "--json"});
    QVERIFY(list.waitForFinished(int(kTimeout.count())));
    const QJsonObject boards = QJsonDocument::fromJson(list.readAllStandardOutput()).object();
    bool found = false;
    for (const QJsonValue &board : boards.value(QStringLiteral("boards")).toArray()) {
        // The list may name other boards as well, so only this serial is checked.
        if (board[QStringLiteral("serial")].toString() != QLatin1String("SRV-LST"))
            continue;
        found = true;
        QCOMPARE(board[QStringLiteral("served")][QStringLiteral("tcp")].toString(),
                 QStringLiteral("127.0.0.1:%1").arg(served.tcpPort));
        QCOMPARE(board[QStringLiteral("served")][QStringLiteral("websocket")].toString(),
                 QStringLiteral("127.0.0.1:%1").arg(served.wsPort));
    }
    // Without this the test would pass when the board is not listed at all, since the loop would
    // compare nothing.
    QVERIFY(found);
    QCOMPARE(served.stop(), 0);
}

// A board killed and started again under serve: every client that asked for events hears it lost
// and back, the board is opened again, and the controller's next command reaches the new board.
void TestServe::boardBackReachesEveryClient()
{
    const QString serial = QStringLiteral("SRV-BACK");
    Served served(serial, folder(QStringLiteral("back")));
    QVERIFY(served.start());
    TcpClient a(served.tcpPort);
    WsClient b(served.wsPort);
    QVERIFY(a.open());
    QVERIFY(b.open());
    QVERIFY(a.ask("events on").value(QStringLiteral("ok")).toBool());
    QVERIFY(b.ask("events on").value(QStringLiteral("ok")).toBool());
    QVERIFY(a.ask("show pattern gray:10").value(QStringLiteral("ok")).toBool());

    served.emu.kill();
    // The macro evaluates its expression again on each try, so a fresh "status" is sent until
    // serve has noticed the loss.
    QTRY_VERIFY_WITH_TIMEOUT(!a.ask("status").value(QStringLiteral("open")).toBool(), int(kTimeout.count()));
    // A client that comes while the board is away hears of its return too.
    TcpClient late(served.tcpPort);
    QVERIFY(late.open());
    QVERIFY(late.ask("events on").value(QStringLiteral("ok")).toBool());
    Emulator back;
    // The new board records into its own folder, so its packets are not mixed with those of the
    // killed one.
    QVERIFY(back.startBoard(serial, {"--record", folder(QStringLiteral("back/rec2"))}));
    QTRY_VERIFY_WITH_TIMEOUT(a.ask("status").value(QStringLiteral("open")).toBool(), int(kTimeout.count()));
    QVERIFY(a.ask("show pattern gray:11").value(QStringLiteral("ok")).toBool());
    QTRY_VERIFY_WITH_TIMEOUT(b.events.size() >= 4, int(kTimeout.count())); // two frames, lost, back
    for (Client *client : {static_cast<Client *>(&a), static_cast<Client *>(&b)}) {
        // Frame events are left out, and what remains must be exactly one loss followed by one
        // return, without repeats.
        QStringList names;
        for (const QJsonObject &event : client->events)
            if (event.value(QStringLiteral("event")).toString() != QLatin1String("frame"))
                names << event.value(QStringLiteral("event")).toString();
        QCOMPARE(names, (QStringList{"board-lost", "board-back"}));
        // Dereferencing the result is sound only because the comparison above has shown that a
        // "board-back" event is present.
        const QJsonObject backEvent =
            *std::find_if(client->events.begin(), client->events.end(), [](const QJsonObject &e) {
                return e.value(QStringLiteral("event")).toString() == QLatin1String("board-back");
            });
        QCOMPARE(backEvent.value(QStringLiteral("board")).toString(), serial);
    }
    // Asking also makes this TCP client read what has arrived for it, and so brings in the event
    // checked next.
    QTRY_VERIFY_WITH_TIMEOUT(late.ask("status").value(QStringLiteral("open")).toBool(),
                             int(kTimeout.count()));
    QCOMPARE(late.events.first().value(QStringLiteral("event")).toString(), QStringLiteral("board-back"));
    QCOMPARE(late.events.first().value(QStringLiteral("board")).toString(), serial);
    QVERIFY(!late.events.first().contains(QStringLiteral("away_ms"))); // not known to it

    QCOMPARE(served.stop(), 0);
    QCOMPARE(back.stop(), 0);
    const QList<QByteArray> board = recorded(folder(QStringLiteral("back/rec2")));
    // The new board gets the gray 11 frame alone: the earlier gray 10 pattern is not sent again
    // when the board returns. Output is started afresh before the frame and stopped when serve
    // ends.
    QCOMPARE(board,
             (QList<QByteArray>{DevicePacket::connectionMark(), DevicePacket::outputStart(),
                                DevicePacket::grayFrame(cv::Mat(360, 360, CV_8UC1, cv::Scalar(11)), false),
                                DevicePacket::outputStop(), DevicePacket::connectionMark()}));
}

QTEST_GUILESS_MAIN(TestServe)
#include "tst_serve.moc"
