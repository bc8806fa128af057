// The D2XX call set over its back ends: emulated boards against a small listener made here (the
// handshake, peers that close or stop reading, stale sockets), handles that are not ours, the
// libusb status mapping, and a close racing a playback writer through the port manager.

#include "backend.h"
#include "board_folder.h"
#include "folders.h"
#include "log_manager.h"
#include "port_manager.h"
#include "usb_status.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#include <libusb.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Longest time a wait of the board thread goes without looking at m_stop, so an idle board joins
// within about 5 ms of stop().
constexpr int kPollMs = 5;
constexpr int kBacklog = 4;
constexpr auto kHangGuard = 10s; // only to turn a hang into a failure

// What a client meets after it connects: Ready sends the ready byte and serves the connection,
// Busy sends the busy byte and closes, Silent sends nothing and holds the connection until the
// client gives up, Hangup closes without a byte.
enum class Handshake
{
    Ready,
    Busy,
    Silent,
    Hangup
};
// Matters only after a Ready handshake. Drain reads until the client closes, Stall reads nothing
// so that the socket buffers fill up, CloseAfter reads a set number of bytes and then closes.
enum class Reading
{
    Drain,
    Stall,
    CloseAfter
};

// One emulated board: holds the lock, listens on the socket, serves one connection at a time.
class FakeBoard
{
  public:
    FakeBoard(QString serial, Handshake handshake, Reading reading = Reading::Drain,
              std::size_t closeAfter = 0)
        : m_serial(std::move(serial)), m_handshake(handshake), m_reading(reading), m_closeAfter(closeAfter)
    {
    }
    // The thread has to be joined before the members it uses are destroyed; a std::thread that is
    // still joinable would end the process.
    ~FakeBoard() { stop(); }

    // Received bytes are compared on the fly with back-to-back copies of this packet.
    void expectPackets(QByteArray packet) { m_expected = std::move(packet); }
    // Call this and expectPackets() before start(): the board thread reads both settings, and the
    // setters take no lock.
    void keepBytes() { m_keep = true; }

    // Claims the board, listens, and only then starts the thread, so m_listenFd is set before
    // run() reads it. After a failure the descriptors already taken stay held until stop() or the
    // destructor closes them.
    bool start()
    {
        QString error;
        m_lockFd = d2xx::claimBoard(m_serial, &error);
        if (m_lockFd < 0) {
            qWarning() << error;
            return false;
        }
        m_listenFd = d2xx::listenOnBoard(m_serial, kBacklog, &error);
        if (m_listenFd < 0) {
            qWarning() << error;
            return false;
        }
        m_thread = std::thread([this] { run(); });
        return true;
    }

    // The join comes before the closes; otherwise the thread could poll a descriptor number that
    // is closed or already reused. A second call does nothing, as the thread is no longer joinable
    // and both descriptors are -1. The files in the board folder are not removed here, which
    // listsLiveBoardsOnly() relies on. m_stop stays set, so a stopped board does not serve again.
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listenFd >= 0)
            ::close(m_listenFd);
        if (m_lockFd >= 0)
            ::close(m_lockFd);
        m_listenFd = m_lockFd = -1;
    }

    // One record for each connection that got the ready byte, in the order of acceptance; the
    // other handshakes leave none.
    struct Connection
    {
        std::size_t bytes = 0;
        bool ended = false; // the peer closed
        // Set at the first byte that differs from the expected packets and never cleared; it stays
        // false when no packet is expected.
        bool corrupt = false;
        QByteArray data;
    };
    // Returns a copy taken under the lock, so a test can walk through it while the board thread
    // goes on receiving.
    std::vector<Connection> connections() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connections;
    }
    // Waits until `count` connections have been closed by the peer.
    bool waitForEnded(std::size_t count) const
    {
        // A client's close can return while its last bytes still lie in the socket. Tests wait
        // here first, so that the byte counts they compare are final; false means the guard time
        // ran out.
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        while (std::chrono::steady_clock::now() < deadline) {
            std::size_t ended = 0;
            for (const Connection &c : connections())
                ended += c.ended;
            if (ended >= count)
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

  private:
    // True for whatever poll() reports, a hang-up included, which the following recv() then shows
    // as 0 or an error. False only once the board is being stopped; a failed poll() is simply
    // tried again.
    bool waitReadable(int fd)
    {
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, kPollMs) > 0)
                return true;
        }
        return false;
    }

    void run()
    {
        // The next client is accepted only when the current one is finished with, so
        // m_connections.back() is the connection being served.
        while (waitReadable(m_listenFd)) {
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            if (m_handshake == Handshake::Ready) {
                // Counted before the client can see the ready byte.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_connections.emplace_back();
            }
            // MSG_NOSIGNAL is needed because initTestCase() gives SIGPIPE its default action: a
            // client that has already gone would otherwise end the whole test program.
            if (m_handshake == Handshake::Ready || m_handshake == Handshake::Busy) {
                const char byte = m_handshake == Handshake::Ready ? d2xx::kBoardReady : d2xx::kBoardBusy;
                (void)::send(fd, &byte, 1, MSG_NOSIGNAL);
            }
            if (m_handshake == Handshake::Ready)
                serve(fd);
            else if (m_handshake == Handshake::Silent)
                waitForPeerClose(fd);
            ::close(fd);
        }
    }

    void waitForPeerClose(int fd)
    {
        while (!m_stop) {
            // No events are asked for, since poll() reports POLLHUP anyway. Data that has arrived
            // therefore does not wake the loop, and it stays unread in the socket.
            pollfd p{fd, 0, 0};
            if (::poll(&p, 1, kPollMs) > 0 && (p.revents & POLLHUP))
                return;
        }
    }

    void serve(int fd)
    {
        if (m_reading == Reading::Stall) {
            waitForPeerClose(fd);
            markEnded();
            return;
        }
        std::vector<char> buffer(1 << 16);
        std::size_t total = 0;
        while (waitReadable(fd)) {
            // Never asks for more than is left before the close. With a limit of 1000 the first
            // read asks for 1000 bytes; if 600 come, the next asks for 400. The total cannot pass
            // the limit, so the unsigned subtraction does not wrap.
            std::size_t want = buffer.size();
            if (m_reading == Reading::CloseAfter)
                want = std::min(want, m_closeAfter - total);
            const ssize_t n = ::recv(fd, buffer.data(), want, 0);
            if (n <= 0)
                break;
            // The total is passed before it grows, as it is the position of this block's first
            // byte within the connection.
            received(buffer.data(), static_cast<std::size_t>(n), total);
            total += static_cast<std::size_t>(n);
            if (m_reading == Reading::CloseAfter && total >= m_closeAfter)
                break;
        }
        markEnded();
    }

    void received(const char *data, std::size_t n, std::size_t offset)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Connection &c = m_connections.back();
        c.bytes += n;
        if (m_keep)
            c.data.append(data, static_cast<qsizetype>(n));
        if (!m_expected.isEmpty()) {
            const char *expected = m_expected.constData();
            const std::size_t size = static_cast<std::size_t>(m_expected.size());
            // The position in the stream, modulo the packet size, picks the byte to compare with,
            // so reads need not line up with packets. With 16384-byte packets, a block that starts
            // at offset 20000 is compared from byte 3616 of the packet on.
            for (std::size_t i = 0; i < n && !c.corrupt; ++i)
                c.corrupt = data[i] != expected[(offset + i) % size];
        }
    }

    // Called however the serving ended: the client closed, the CloseAfter limit was reached, or
    // the board was stopped.
    void markEnded()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.back().ended = true;
    }

    QString m_serial;
    Handshake m_handshake;
    Reading m_reading;
    std::size_t m_closeAfter;
    QByteArray m_expected;
    bool m_keep = false;
    int m_lockFd = -1;
    int m_listenFd = -1;
    // Set by the test's thread and polled by the board thread without the mutex, hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    // Guards m_connections, which the board thread fills while tests read it; mutable so that the
    // const readers can lock it.
    mutable std::mutex m_mutex;
    std::vector<Connection> m_connections;
};

QByteArray patterned(int size)
{
    QByteArray p(size, Qt::Uninitialized);
    // The period of 251 does not divide any power of two, so data shifted by a whole buffer does
    // not match by chance: byte 4096 holds 80 where byte 0 holds 0.
    for (int i = 0; i < size; ++i)
        p[i] = static_cast<char>(i % 251); // a cut or a shift shows up at once
    return p;
}

FT_HANDLE openBoard(const char *serial, FT_STATUS *status)
{
    // Starts as null, so a refused open that leaves the handle alone is seen as null by the
    // caller.
    FT_HANDLE handle = nullptr;
    *status = FT_OpenEx(const_cast<char *>(serial), FT_OPEN_BY_SERIAL_NUMBER, &handle);
    return handle;
}

} // namespace

// Lets the two enums travel through QTest's data columns and QFETCH. The macro specialises a Qt
// template, so it stands outside the unnamed namespace.
Q_DECLARE_METATYPE(Handshake)
Q_DECLARE_METATYPE(Reading)

class D2xxTest : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void handshake_data();
    void handshake();
    void openRefusesNamesOutsideTheFolder_data();
    void openRefusesNamesOutsideTheFolder();
    void listsLiveBoardsOnly();
    void defaultBackendsListEmulatedBoards();
    void write_data();
    void write();
    void handlesThatAreNotOursAreRejected();
    void libusbStatus_data();
    void libusbStatus();
    void ftdiOpenStatus_data();
    void ftdiOpenStatus();
    void closeRacingPlaybackWriter();

  private:
    testsupport::RuntimeFolder m_runtime;
};

void D2xxTest::initTestCase()
{
    // Never the operator's own board folder; and a missing MSG_NOSIGNAL must kill the test.
    QVERIFY(m_runtime.install());
    std::signal(SIGPIPE, SIG_DFL);
}

void D2xxTest::init()
{
    // Runs before every data row, so the back ends that defaultBackendsListEmulatedBoards()
    // installs do not carry over into the next test.
    d2xx::setBackends({d2xx::makeSocketBackend()});
}

void D2xxTest::cleanupTestCase()
{
    d2xx::setBackends({});
}

void D2xxTest::handshake_data()
{
    QTest::addColumn<Handshake>("handshake");
    QTest::addColumn<int>("expected");
    QTest::newRow("ready") << Handshake::Ready << int(FT_OK);
    QTest::newRow("busy with another program") << Handshake::Busy << int(FT_DEVICE_NOT_OPENED);
    // The board keeps this connection open without a word, so the open can end only by the client
    // giving up on its own.
    QTest::newRow("no answer") << Handshake::Silent << int(FT_DEVICE_NOT_OPENED);
    QTest::newRow("hangs up") << Handshake::Hangup << int(FT_DEVICE_NOT_OPENED);
}

void D2xxTest::handshake()
{
    QFETCH(Handshake, handshake);
    QFETCH(int, expected);
    FakeBoard board("HS1", handshake);
    QVERIFY(board.start());
    FT_STATUS status;
    FT_HANDLE handle = openBoard("HS1", &status);
    QCOMPARE(int(status), expected);
    if (status == FT_OK)
        QCOMPARE(int(FT_Close(handle)), int(FT_OK));
}

void D2xxTest::openRefusesNamesOutsideTheFolder_data()
{
    QTest::addColumn<QByteArray>("serial");
    QTest::newRow("no such board") << QByteArray("NOBOARD");
    QTest::newRow("through the parent folder") << QByteArray("../boards/TRAV1");
    QTest::newRow("through the same folder") << QByteArray("./TRAV1");
    QTest::newRow("empty") << QByteArray("");
    // Sixteen characters: the SerialNumber field of a device record has 16 bytes, which leaves
    // room for 15 and the terminating zero.
    QTest::newRow("longer than the serial field") << QByteArray("ABCDEFGHIJKLMNOP");
}

void D2xxTest::openRefusesNamesOutsideTheFolder()
{
    QFETCH(QByteArray, serial);
    // A live board that a serial naming a path would reach.
    FakeBoard board("TRAV1", Handshake::Ready);
    QVERIFY(board.start());
    FT_STATUS status;
    openBoard(serial.constData(), &status);
    QCOMPARE(int(status), int(FT_DEVICE_NOT_FOUND));
}

void D2xxTest::listsLiveBoardsOnly()
{
    FakeBoard live("LIVE1", Handshake::Ready);
    QVERIFY(live.start());
    {
        // An emulator that died: its socket and lock file stay, the lock is free.
        FakeBoard dead("DEAD1", Handshake::Ready);
        QVERIFY(dead.start());
    }
    // Makes sure the dead board really left its socket behind; without the file, its absence from
    // the list would prove nothing.
    QVERIFY(QFile::exists(d2xx::boardSocketPath("DEAD1")));
    QFile plain(d2xx::boardFolder() + "/PLAIN1"); // not a socket
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();

    DWORD count = 0;
    QCOMPARE(int(FT_CreateDeviceInfoList(&count)), int(FT_OK));
    // Must hold before the next call, because nodes has room for exactly one record. A failed
    // QCOMPARE leaves the test here.
    QCOMPARE(count, DWORD(1));
    FT_DEVICE_LIST_INFO_NODE nodes[1];
    QCOMPARE(int(FT_GetDeviceInfoList(nodes, &count)), int(FT_OK));
    QCOMPARE(QByteArray(nodes[0].SerialNumber), QByteArray("LIVE1"));
    QCOMPARE(nodes[0].Flags & FT_FLAGS_OPENED, ULONG(0));

    // Once open, the record says so and carries the handle.
    FT_STATUS status;
    FT_HANDLE handle = openBoard("LIVE1", &status);
    QCOMPARE(int(status), int(FT_OK));
    // The list is built again before each look at the flags, so that the record shows the open or
    // close just made.
    QCOMPARE(int(FT_CreateDeviceInfoList(&count)), int(FT_OK));
    QCOMPARE(int(FT_GetDeviceInfoList(nodes, &count)), int(FT_OK));
    QCOMPARE(nodes[0].Flags & FT_FLAGS_OPENED, FT_FLAGS_OPENED);
    QCOMPARE(nodes[0].ftHandle, handle);

    // The board's claim refuses a second handle, as it refuses another program, until the close.
    FT_HANDLE second = openBoard("LIVE1", &status);
    QCOMPARE(int(status), int(FT_DEVICE_NOT_OPENED));
    QCOMPARE(second, FT_HANDLE(nullptr));
    FT_Close(handle);
    QCOMPARE(int(FT_CreateDeviceInfoList(&count)), int(FT_OK));
    QCOMPARE(int(FT_GetDeviceInfoList(nodes, &count)), int(FT_OK));
    QCOMPARE(nodes[0].Flags & FT_FLAGS_OPENED, ULONG(0));
    handle = openBoard("LIVE1", &status);
    QCOMPARE(int(status), int(FT_OK));
    FT_Close(handle);
}

void D2xxTest::defaultBackendsListEmulatedBoards()
{
    // USB first: with no USB access (CI, containers) it lists nothing and does not fail the call.
    d2xx::useDefaultBackends();
    FakeBoard board("DEF1", Handshake::Ready);
    QVERIFY(board.start());
    DWORD count = 0;
    QCOMPARE(int(FT_CreateDeviceInfoList(&count)), int(FT_OK));
    // Not exactly one: USB boards plugged into the machine may be listed as well. They come first,
    // which is why the emulated board is looked for at the back.
    QVERIFY(count >= 1);
    std::vector<FT_DEVICE_LIST_INFO_NODE> nodes(count);
    QCOMPARE(int(FT_GetDeviceInfoList(nodes.data(), &count)), int(FT_OK));
    QCOMPARE(QByteArray(nodes.back().SerialNumber), QByteArray("DEF1"));

    std::unique_ptr<d2xx::Device> device;
    QCOMPARE(int(d2xx::makeUsbBackend()->open("DEF1", device)), int(FT_DEVICE_NOT_FOUND));
    FT_STATUS status;
    FT_HANDLE handle = openBoard("DEF1", &status);
    QCOMPARE(int(status), int(FT_OK));
    FT_Close(handle);
}

void D2xxTest::write_data()
{
    QTest::addColumn<Reading>("reading");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("expected");
    // A frame goes down whole; a peer that closes mid-packet is a board that is gone; one that stops
    // reading makes the write run out of time. Either way the next write fails the same way.
    QTest::newRow("peer reads everything") << Reading::Drain << 259204 << int(FT_OK);
    // 4 MiB is meant to be far more than the socket buffers take, so the write cannot finish into
    // them while the peer has read only 1000 bytes, or none in the next row.
    QTest::newRow("peer closes mid-packet") << Reading::CloseAfter << (4 << 20) << int(FT_DEVICE_NOT_FOUND);
    QTest::newRow("peer stops reading") << Reading::Stall << (4 << 20) << int(FT_IO_ERROR);
}

void D2xxTest::write()
{
    QFETCH(Reading, reading);
    QFETCH(int, size);
    QFETCH(int, expected);
    // Handed to the board in every row, but read only when the row says CloseAfter.
    constexpr std::size_t kCloseAfter = 1000;
    FakeBoard board("WR1", Handshake::Ready, reading, kCloseAfter);
    board.keepBytes();
    QVERIFY(board.start());
    FT_STATUS status;
    FT_HANDLE handle = openBoard("WR1", &status);
    QCOMPARE(int(status), int(FT_OK));
    // Read and write time-outs in milliseconds; the second one, 200, bounds the write to the peer
    // that stops reading.
    QCOMPARE(int(FT_SetTimeouts(handle, 3000, 200)), int(FT_OK));

    const QByteArray packet = patterned(size);
    // Differs from every size in the table, so the successful row also proves that FT_Write() set
    // the count.
    DWORD written = 12345;
    QCOMPARE(int(FT_Write(handle, const_cast<char *>(packet.constData()), DWORD(size), &written)), expected);
    if (expected == FT_OK)
        QCOMPARE(written, DWORD(size));
    else
        QVERIFY(written < DWORD(size));
    if (reading == Reading::Stall)
        QVERIFY(written > 0); // the count already sent is kept

    if (reading == Reading::CloseAfter)
        QVERIFY(board.waitForEnded(1)); // make sure the peer is gone before the second write
    const QByteArray small = QByteArray::fromHex("FFFE0D0A");
    DWORD secondWritten = 0;
    QCOMPARE(
        int(FT_Write(handle, const_cast<char *>(small.constData()), DWORD(small.size()), &secondWritten)),
        expected);
    QCOMPARE(int(FT_Close(handle)), int(FT_OK));

    if (reading == Reading::Drain) {
        // The board reads until it sees the close above, so only now is its record complete:
        // 259204 + 4 = 259208 bytes, in order and with nothing between the two writes.
        QVERIFY(board.waitForEnded(1));
        QCOMPARE(board.connections().at(0).data, packet + small);
    }
}

void D2xxTest::handlesThatAreNotOursAreRejected()
{
    // Its address is a valid pointer that no open ever returned, so the calls have to recognise
    // their own handles rather than trust what a pointer leads to.
    int notAHandle = 0;
    char byte = 0;
    DWORD written = 0;
    QCOMPARE(int(FT_Write(&notAHandle, &byte, 1, &written)), int(FT_INVALID_HANDLE));
    QCOMPARE(int(FT_Close(&notAHandle)), int(FT_INVALID_HANDLE));
    QCOMPARE(int(FT_Purge(nullptr, FT_PURGE_RX | FT_PURGE_TX)), int(FT_INVALID_HANDLE));

    // A closed handle is dead for good, even once another board is opened.
    FakeBoard board("HND1", Handshake::Ready);
    QVERIFY(board.start());
    FT_STATUS status;
    FT_HANDLE first = openBoard("HND1", &status);
    QCOMPARE(int(status), int(FT_OK));
    QCOMPARE(int(FT_Close(first)), int(FT_OK));
    QVERIFY(board.waitForEnded(1));
    FT_HANDLE second = openBoard("HND1", &status);
    QCOMPARE(int(status), int(FT_OK));
    // If a new open could return the old value, a caller that kept its closed handle would write
    // to the new connection unnoticed.
    QVERIFY(second != first);
    QCOMPARE(int(FT_Write(first, &byte, 1, &written)), int(FT_INVALID_HANDLE));
    QCOMPARE(int(FT_Close(first)), int(FT_INVALID_HANDLE));
    QCOMPARE(int(FT_Close(second)), int(FT_OK));

    FT_HANDLE handle = nullptr;
    QCOMPARE(int(FT_OpenEx(nullptr, FT_OPEN_BY_SERIAL_NUMBER, &handle)), int(FT_INVALID_PARAMETER));
    QCOMPARE(int(FT_CreateDeviceInfoList(nullptr)), int(FT_INVALID_PARAMETER));
}

void D2xxTest::libusbStatus_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("expected");
    QTest::newRow("success") << int(LIBUSB_SUCCESS) << int(FT_OK);
    QTest::newRow("time-out") << int(LIBUSB_ERROR_TIMEOUT) << int(FT_IO_ERROR);
    // Same statuses as over the socket in write_data(): a lost board is FT_DEVICE_NOT_FOUND and a
    // time-out FT_IO_ERROR, so callers need not know which back end they use.
    QTest::newRow("unplugged") << int(LIBUSB_ERROR_NO_DEVICE) << int(FT_DEVICE_NOT_FOUND);
    QTest::newRow("stalled endpoint") << int(LIBUSB_ERROR_PIPE) << int(FT_IO_ERROR);
    QTest::newRow("bus error") << int(LIBUSB_ERROR_IO) << int(FT_IO_ERROR);
    QTest::newRow("busy") << int(LIBUSB_ERROR_BUSY) << int(FT_DEVICE_NOT_OPENED);
    QTest::newRow("no access") << int(LIBUSB_ERROR_ACCESS) << int(FT_DEVICE_NOT_OPENED);
    QTest::newRow("out of memory") << int(LIBUSB_ERROR_NO_MEM) << int(FT_INSUFFICIENT_RESOURCES);
    QTest::newRow("other") << int(LIBUSB_ERROR_OTHER) << int(FT_OTHER_ERROR);
}

void D2xxTest::libusbStatus()
{
    QFETCH(int, result);
    QFETCH(int, expected);
    QCOMPARE(int(d2xx::statusFromLibusb(result)), expected);
}

void D2xxTest::ftdiOpenStatus_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("expected");
    QTest::newRow("opened") << 0 << int(FT_OK);
    // The three refusals to open give the status that a busy emulated board gives; a failed reset
    // counts as an I/O error instead.
    QTest::newRow("claimed by another program") << -5 << int(FT_DEVICE_NOT_OPENED);
    QTest::newRow("cannot open") << -4 << int(FT_DEVICE_NOT_OPENED);
    QTest::newRow("no access rights") << -8 << int(FT_DEVICE_NOT_OPENED);
    QTest::newRow("reset failed") << -6 << int(FT_IO_ERROR);
}

void D2xxTest::ftdiOpenStatus()
{
    QFETCH(int, result);
    QFETCH(int, expected);
    QCOMPARE(int(d2xx::statusFromFtdiOpen(result)), expected);
}

void D2xxTest::closeRacingPlaybackWriter()
{
    // The GUI thread closes and reopens while the playback thread writes: a close waits for the
    // write in progress, so every packet reaches the board whole and every logged write is
    // followed by its own success line (a write on a handle closed under it would fail).
    constexpr int kWrites = 3000;
    constexpr int kCycles = 50;
    constexpr int kPacketSize = 16 * 1024;
    const QByteArray packet = patterned(kPacketSize);
    FakeBoard board("RACE1", Handshake::Ready);
    // At least 3000 writes of 16 KiB are attempted, some 47 MiB, so the bytes are checked as they
    // arrive and not kept. Each connection starts again at byte 0 of the packet.
    board.expectPackets(packet);
    QVERIFY(board.start());

    QTemporaryDir work;
    const QString oldCwd = QDir::currentPath();
    // Done before the log manager is created, so that its Logs folder is made in the temporary
    // folder, where it is read below.
    QVERIFY(QDir::setCurrent(work.path()));
    QLoggingCategory::setFilterRules("default.debug=false"); // the log writer echoes every line
    LogManager::createInstance();
    PortManager::createInstance();
    PortManager *port = PortManager::instance();
    QVERIFY(port->openDevice("RACE1"));

    std::atomic<bool> closerDone{false};
    std::thread writer([&] {
        // Goes on past kWrites until the closer has finished, so every close and reopen meets a
        // writer that is still running.
        for (int i = 0; i < kWrites || !closerDone; ++i)
            port->writeData(packet);
    });
    int reopenFailures = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        std::this_thread::sleep_for(1ms);
        port->closeDevice();
        // Counted, not checked on the spot: a failing check would return from the test while the
        // writer is still joinable, and that would end the process.
        reopenFailures += !port->openDevice("RACE1");
    }
    closerDone = true;
    writer.join();
    // The port goes before the log it writes to, and both are gone before the file is read, so
    // nothing is added to it any more.
    PortManager::destroyInstance();
    LogManager::destroyInstance();
    QLoggingCategory::setFilterRules(QString());
    QDir::setCurrent(oldCwd);
    QCOMPARE(reopenFailures, 0);

    const QStringList logs = QDir(work.path() + "/Logs").entryList({"Log*.txt"}, QDir::Files);
    QCOMPARE(logs.size(), 1);
    QFile logFile(work.path() + "/Logs/" + logs.first());
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(logFile.readAll()).split('\n', Qt::SkipEmptyParts);
    int sent = 0;
    for (int i = 0; i < lines.size(); ++i) {
        if (!lines[i].contains(QStringLiteral("发送数据 = ")))
            continue;
        // The success line must come directly after its send line; any other line between them
        // fails too. value() gives an empty string past the end, so the message can be built even
        // for the last line.
        QVERIFY2(i + 1 < lines.size() && lines[i + 1].endsWith(QStringLiteral("   >>   数据发送成功")),
                 qPrintable(lines.value(i + 1)));
        ++sent;
    }
    // Without this, a port that never wrote would pass, with 0 packets matching 0 log lines.
    QVERIFY(sent > 0);

    const std::size_t opened = board.connections().size();
    // The first open plus one for each cycle: 50 + 1 = 51.
    QCOMPARE(opened, std::size_t(kCycles + 1));
    QVERIFY(board.waitForEnded(opened));
    std::size_t packets = 0;
    for (const FakeBoard::Connection &c : board.connections()) {
        QVERIFY(!c.corrupt);
        // A close that cut a write short would leave a remainder: 40000 bytes would be two packets
        // and 7232 bytes over.
        QCOMPARE(c.bytes % kPacketSize, std::size_t(0));
        packets += c.bytes / kPacketSize;
    }
    // Ties the log to the wire: each send logged as successful arrived as one whole packet, and no
    // packet arrived without its log line.
    QCOMPARE(packets, std::size_t(sent));
}

QTEST_GUILESS_MAIN(D2xxTest)
#include "tst_d2xx.moc"
