// How the window keeps what it shows true to the link: every output sequence stops at its first
// failed packet and says so, a lost board is closed and the window returns to idle, "CLOSE" ends
// what is on the panel first, and the status line follows all of it.

#include "kelvane.h"

#include "device_packet.h"
#include "kelvane_texts.h"
#include "log_manager.h"
#include "pattern_panel.h"
#include "port_manager.h"
#include "status_line.h"
#include "videothread.h"

#include <QThread>

bool Kelvane::writeStep(const QByteArray &packet)
{
    const WriteResult result = PortManager::instance()->writeData(packet);
    if (result || !m_deviceOpen)
        return true;
    reportWriteFailure(packet, result);
    return false;
}

bool Kelvane::startOutput()
{
    if (!writeStep(DevicePacket::outputStart()))
        return false;
    QThread::msleep(static_cast<unsigned long>(kOutputStartPause.count()));
    return true;
}

namespace {

QString packetName(const QByteArray &packet)
{
    const char *name = packet.size() > 1 ? DevicePacket::commandName(std::uint8_t(packet[1])) : nullptr;
    return QString::fromLatin1(name ? name : "unknown");
}

} // namespace

QString Kelvane::writeFailureMessage(const QByteArray &packet, const WriteResult &result)
{
    return QString::fromLatin1(KelvaneText::kWriteFailed)
        .arg(packetName(packet), QString::fromLatin1(writeFailureText(result.failure)));
}

void Kelvane::reportWriteFailure(const QByteArray &packet, const WriteResult &result, const QString &more)
{
    // Before the box: its event loop must not run the next item of a sweep.
    m_sweep.stop();
    const QString tail = more.isEmpty() ? QString() : QLatin1Char(' ') + more;
    if (result.linkLost && result.failure == WriteFailure::TimedOut)
        closeLostLink(StatusLine::Board::TimedOut, KelvaneText::kLinkTimedOut,
                      QStringLiteral("the %1 packet").arg(packetName(packet)), tail);
    // NotOpen while the window counts the board open: another writer lost the link meanwhile.
    else if (result.linkLost || result.failure == WriteFailure::BoardGone ||
             result.failure == WriteFailure::NotOpen)
        boardLost(writeFailureMessage(packet, result) + tail);
    else
        showError(writeFailureMessage(packet, result) + tail);
}

void Kelvane::boardLost(const QString &why)
{
    closeLostLink(StatusLine::Board::Lost, KelvaneText::kBoardLost, why);
}

void Kelvane::closeLostLink(StatusLine::Board shownAs, const char *text, const QString &detail,
                            const QString &tail)
{
    if (!m_deviceOpen)
        return; // already said
    const QString serial = m_openSerial;
    // Marked closed before anything else: the box below runs an event loop in which a removal or
    // a playback signal may report the same loss again.
    m_deviceOpen = false;
    m_openSerial.clear();
    m_lostSerial = serial;
    m_lostAs = shownAs;
    stopPlayback();
    PortManager::instance()->closeDevice();
    ui.openButton->setText(QString::fromLatin1(KelvaneText::kOpenCaption));
    resetOutputState();
    updateStatusLine();
    showError(QString::fromLatin1(text).arg(serial, detail) + tail);
}

void Kelvane::resetOutputState()
{
    using namespace KelvaneText;
    ui.pushButton_brightness->setText(QString::fromLatin1(kAllOn));
    ui.pushButton_chessboard->setText(QString::fromLatin1(kCheckerOn));
    ui.startButton->setText(QString::fromLatin1(kStart));
    setOutputControlsEnabled(true);
    ui.pushButton_brightness->setEnabled(true);
    ui.pushButton_chessboard->setEnabled(true);
    endPanelPattern();
}

StatusLine::Panel Kelvane::panelContent() const
{
    using namespace KelvaneText;
    if (ui.pushButton_brightness->text() != QLatin1String(kAllOn) ||
        ui.pushButton_chessboard->text() != QLatin1String(kCheckerOn) || m_patternPanel->outputOn() ||
        m_patternStartSent)
        return StatusLine::Panel::Pattern;
    if (ui.startButton->text() != QLatin1String(kStart))
        return m_videoThread ? StatusLine::Panel::Video : StatusLine::Panel::Picture;
    return StatusLine::Panel::Idle;
}

QString Kelvane::closeBoard(bool markWhenIdle)
{
    PortManager *port = PortManager::instance();
    const bool showing = panelContent() != StatusLine::Panel::Idle;
    stopPlayback();
    QString failure;
    // Nothing follows a packet the board did not take; the board is closed all the same.
    if (showing || markWhenIdle) {
        WriteResult result;
        QByteArray packet;
        if (showing) {
            packet = DevicePacket::outputStop();
            result = port->writeData(packet);
        }
        if (result) {
            packet = DevicePacket::connectionMark();
            result = port->writeData(packet);
        }
        if (!result)
            failure = writeFailureMessage(packet, result) + QLatin1Char(' ') +
                      QString::fromLatin1(KelvaneText::kClosedAnyway);
    }
    port->closeDevice();
    m_deviceOpen = false;
    m_openSerial.clear();
    ui.openButton->setText(QString::fromLatin1(KelvaneText::kOpenCaption));
    resetOutputState();
    updateStatusLine();
    return failure;
}

void Kelvane::updateStatusLine()
{
    StatusLine::State state;
    if (m_deviceOpen) {
        state.board = StatusLine::Board::Open;
        state.serial = m_openSerial;
    } else if (!m_lostSerial.isEmpty()) {
        state.board = m_lostAs;
        state.serial = m_lostSerial;
    }
    // With no board open nothing reaches a panel, whatever the captions say (a playback then
    // only previews).
    state.panel = m_deviceOpen ? panelContent() : StatusLine::Panel::Idle;

    if (m_videoThread) {
        const StreamHealth &health = m_videoThread->health();
        const quint64 sent = health.sent();
        // The rate over the last full measuring span, so that a tick's jitter does not show.
        if (!m_rateClock.isValid() || m_rateId != m_playbackId) {
            m_rateId = m_playbackId;
            m_rateClock.start();
            m_rateSent = sent;
            m_deliveredFps = 0;
        } else if (m_rateClock.elapsed() >= kRateSpan.count()) {
            m_deliveredFps = double(sent - m_rateSent) * 1000.0 / double(m_rateClock.restart());
            m_rateSent = sent;
        }
        state.streaming = true;
        state.framesPerSecond = m_deliveredFps;
        state.framesSent = sent;
        state.decoderThreads = m_videoThread->decoderThreads();
        state.decoderThreadsAtOpen = m_videoThread->decoderThreadsAtOpen();
        state.failedWrites = health.failed();
    }
    state.logProblem = LogManager::instance()->fileProblem();
    m_statusLine->setState(state);
}
