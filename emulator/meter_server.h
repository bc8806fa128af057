#pragma once
// The emulated board's photometer: a second socket, beside the board's, where each connection gets
// one reading line and is closed. `vexora-emulator --read-meter --serial SN` is its client, so that
// the emulated panel is read by a meter command like any other.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class QSocketNotifier;

namespace emulator {

using namespace std::chrono_literals;

// How long --read-meter waits for the emulator's answer.
constexpr std::chrono::milliseconds kMeterReplyTimeout = 5s;

class MeterServer : public QObject
{
    Q_OBJECT
  public:
    // The line each connection is answered with, made when it connects.
    using Reply = std::function<QByteArray()>;
    MeterServer(QString serial, Reply reply, QObject *parent = nullptr);
    ~MeterServer() override; // closes and removes the socket

    // Listens on the meter socket of the serial, which the caller has claimed.
    bool start(QString *error);
    quint64 readings() const { return m_readings; }

  signals:
    void served(const QByteArray &line);

  private:
    void acceptPending();

    QString m_serial;
    Reply m_reply;
    int m_listenFd = -1;
    QSocketNotifier *m_notifier = nullptr;
    quint64 m_readings = 0;
};

// --read-meter: prints the reading of the running emulator of `serial` on standard output. The exit
// code: 0, or 1 (with a message on standard error) when there is no such emulator or it does not
// answer.
int readMeter(const QString &serial);

} // namespace emulator
