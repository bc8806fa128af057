#pragma once
// The single link to the driver board: lists FTDI boards, opens one by serial number in
// synchronous FIFO mode, writes packets, closes. Every operation is logged.

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QStringList>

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
    bool openDevice(QString serialNumber);
    void configure();
    void writeData(QByteArray packet);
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
    void configureLocked();
    void closeLocked();

    QStringList m_deviceList;
    void *m_handle = nullptr; // the FT_HANDLE of the open board
    // Serialises open, configure, write and close, so a close during a playback write is safe.
    QMutex m_handleMutex;
};
