#pragma once
// Where emulated boards live: one Unix stream socket per board, named by its serial number, and
// beside it a lock file that the emulator holds (flock) for as long as it runs. A socket whose lock
// is not held belongs to an emulator that died: it is not listed and the next emulator of that
// serial removes it.
//
// On accepting a connection the emulator writes one byte: kBoardReady, or kBoardBusy when it
// already serves another connection (it then closes this one).

#include <QString>

#include <sys/un.h>

namespace d2xx {

// The description every emulated board lists with.
constexpr char kEmulatedBoardDescription[] = "Vexora emulated board";

constexpr char kBoardReady = 'R';
constexpr char kBoardBusy = 'B';
constexpr int kBoardHandshakeTimeoutMs = 1000;
// A serial number fits the 15 characters of FT_DEVICE_LIST_INFO_NODE::SerialNumber.
constexpr int kMaxBoardSerialLength = 15;

// 1 to kMaxBoardSerialLength letters, digits, '-' or '_': a serial names a file in the board
// folder and must never reach outside it.
bool isValidBoardSerial(const QString &serial);

// "<runtime folder>/vexora/<name>", each folder created with mode 0700 when missing. Empty, with
// `error` naming the folder, when one of the two is a link or not a folder, or belongs to another
// user; one of ours that others may write is made 0700 again.
QString runtimeFolder(const QString &name, QString *error = nullptr);
// runtimeFolder("boards").
QString boardFolder(QString *error = nullptr);
// Empty when the board folder cannot be used.
QString boardSocketPath(const QString &serial);
QString boardLockPath(const QString &serial);

// True while an emulator holds the lock of this serial.
bool boardIsLive(const QString &serial);

// For the emulator: takes the lock of this serial and removes a stale socket. Returns the lock's
// file descriptor (keep it open for the emulator's life), or -1 when another live emulator holds
// it, the serial is not valid or the folder cannot be used; `error` then says why.
int claimBoard(const QString &serial, QString *error);

// The address of the board's socket; false when its path does not fit a Unix socket address.
bool boardAddress(const QString &serial, sockaddr_un *addr);

// For the emulator, after claimBoard: a non-blocking socket listening on the board's path, or -1
// with `error` saying why.
int listenOnBoard(const QString &serial, int backlog, QString *error);

// The emulated board's photometer: a socket of its own in runtimeFolder("meters"), named by the
// serial, that answers each connection with one reading. It lives and dies with the board's lock,
// and is never listed as a board.
QString meterSocketPath(const QString &serial);
bool meterAddress(const QString &serial, sockaddr_un *addr);
// For the emulator, after claimBoard: removes a stale meter socket and listens, or -1 with `error`.
int listenOnMeter(const QString &serial, int backlog, QString *error);

} // namespace d2xx
