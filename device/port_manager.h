#pragma once
// The single link to the driver board: lists FTDI boards, opens one by serial number in
// synchronous FIFO mode, writes packets, closes. Every operation is logged.

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <cstdint>

// Why a packet did not reach the board whole.
enum class WriteFailure
{
    None,
    NotOpen,   // no board is open (never opened, closed, or given up after a loss)
    TimedOut,  // the board did not take the packet within the write time-out
    BoardGone, // unplugged, or its emulator ended
    LinkError, // any other failure status of the driver
};

// What PortManager::writeData tells its caller.
struct WriteResult
{
    WriteFailure failure = WriteFailure::None;
    std::uint32_t status = 0; // the driver's status (FT_OK is 0)
    // The port manager closed the link on this write: the board is gone, or a time-out cut the
    // packet short and the board would take the next packet's bytes as the rest of this one.
    bool linkLost = false;

    bool ok() const { return failure == WriteFailure::None; }
    explicit operator bool() const { return ok(); }
};

// The reason in a few words, for a message that names it ("time-out", "board gone", ...).
const char *writeFailureText(WriteFailure failure);

// What a listing knows of one board, for callers that show more than its serial number.
struct BoardInfo
{
    enum class Kind
    {
        UsbFt232h,
        UsbFt2232h, // one channel of the chip; the serial ends in its letter
        Emulated,   // a vexora-emulator
        Other,      // anything else a back end lists (USB lists only FT232H and FT2232H channel A)
    };
    QString serial;
    Kind kind = Kind::Other;
    bool inUse = false; // open, here or in another program of ours (the window, another vexora-cli)
};

// Why PortManager::openDevice failed.
enum class OpenFailure
{
    None,
    NotFound,     // no board with that serial number
    NotOpened,    // the driver could not open it (status 3), and says no more
    NoAccess,     // the user may not open the board: the udev rule is missing
    Busy,         // another program holds the board
    KernelDriver, // the kernel's serial driver holds the board and cannot be detached
    NotFifo,      // the board's EEPROM does not set channel A to 245 FIFO mode
    FullSpeed,    // the board is on a full-speed USB port
    SetupFailed,  // a configuration call failed; the board was closed again
    LinkError,    // any other failure status of the driver
};

// What the operator can do about a board that is there but cannot be used, or null when there is
// nothing to advise; for the window's box and vexora-cli alike.
const char *openFailureAdvice(OpenFailure failure);

class PortManager : public QObject
{
    Q_OBJECT
  public:
    static void createInstance();
    static PortManager *instance();
    static void destroyInstance();
    // Where emulated boards appear and vanish, for a hot-plug watcher.
    static QString boardFolder();

    QStringList listDevices();
    // The same listing, with the same log lines, and what each board is.
    QList<BoardInfo> listBoards();
    bool openDevice(QString serialNumber);
    // Why the last openDevice failed (None after a success); the window says what to do.
    OpenFailure lastOpenFailure() const;
    // True when every configuration call succeeded.
    bool configure();
    // Writes one packet; tells whether the board took all of it. A loss (board gone, torn packet)
    // closes the link at once, so no later packet reaches that handle.
    WriteResult writeData(QByteArray packet);
    void closeDevice();

    ~PortManager() override;

    // The log text of a packet: full upper-case hex, or for packets above kFullHexLimit bytes the
    // first 16 bytes, an ellipsis, the last 2 bytes and the length, so that a stream of frames
    // cannot outgrow the log writer.
    static QString packetLogText(const QByteArray &packet);
    static constexpr int kFullHexLimit = 4096;

  private:
    PortManager();
    // Both run with m_handleMutex held.
    bool configureLocked();
    void closeLocked();

    void *m_handle = nullptr; // the FT_HANDLE of the open board
    // Serialises open, configure, write and close, so a close during a playback write is safe.
    QMutex m_handleMutex;
    std::atomic<OpenFailure> m_openFailure{OpenFailure::None};
};
