#pragma once
// What is on the panel, and the window's sequences to change it: output start, the pause, a still
// frame or a playback thread, output stop. A still replacing a still sends only its frame, as the
// window's pattern panel does; anything else ends what is on with output stop first.

#include "exit_status.h"
#include "requests.h"

#include <QElapsedTimer>
#include <QObject>

#include <memory>

class VideoThread;

namespace Cli {

class PanelLink;

class PanelOutput : public QObject
{
    Q_OBJECT
  public:
    enum class State
    {
        Idle,
        Still,
        Video,
    };

    explicit PanelOutput(PanelLink &link, QObject *parent = nullptr);
    // Stops a playback thread without writing: the caller ends the output with stop() first.
    ~PanelOutput() override;

    Outcome show(const ShowRequest &request);
    // Ends what is on with output stop; nothing is sent when the panel is idle.
    Outcome stop();

    State state() const { return m_state; }
    QString showing() const { return m_showing; }
    // The current or last playback: frames the board took.
    int frames() const;
    double seconds() const;
    double deliveredFps() const;
    // Why the last playback ended on its own, if it failed.
    Outcome lastPlaybackError() const { return m_playbackError; }

  signals:
    // The playback ended on its own: the end of the file (then output stop has gone out) or a
    // failure (then `outcome` says which).
    void playbackEnded(Cli::Outcome outcome);

  private:
    Outcome showStill(const ShowRequest &request);
    Outcome startVideo(const ShowRequest &request);
    Outcome startOutput(); // output start and the board's pause
    void stopThread();
    void onFrameStop();

    PanelLink &m_link;
    State m_state = State::Idle;
    QString m_showing;
    std::unique_ptr<VideoThread> m_thread;
    QElapsedTimer m_clock;
    qint64 m_playedMs = 0;
    int m_frames = 0; // of the last playback, once its thread is gone
    Outcome m_playbackError;
};

} // namespace Cli
