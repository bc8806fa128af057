#pragma once
// One line at the foot of the main window that says how the link stands: the board (closed, open,
// lost, closed after a write time-out), what is on the panel, and during playback what reaches the board.
// Never a box: it only shows what the window hands it.

#include <QFrame>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

class QLabel;

class StatusLine : public QFrame
{
    Q_OBJECT
  public:
    enum class Board
    {
        Closed,
        Open,
        Lost,
        TimedOut, // there, but closed because it did not take a packet in time
    };
    enum class Panel
    {
        Idle,
        Pattern,
        Picture,
        Video,
    };
    struct State
    {
        Board board = Board::Closed;
        QString serial; // of the open board, or of the one the link last failed with
        Panel panel = Panel::Idle;
        // What is on the panel, after its kind: "gray:64", "ramp.png (Fit)", "clip.mp4 frame 1234".
        QString content;
        // The checksum of the frame the board last took for it, as the emulator prints it.
        std::optional<quint32> crc32;
        bool streaming = false; // a playback runs: the three counters below are shown
        QString rateNote;       // "30 fps clip played at 7 fps": the file's own rate is another
        double framesPerSecond = 0;
        quint64 framesSent = 0;
        quint64 failedWrites = 0;
        int decoderThreads = 0;       // the decoder's frame threads now (0: not ours to say)
        int decoderThreadsAtOpen = 0; // and when the file opened; shown when they differ
        QString logProblem;           // empty while the log file is written
        QString lut; // the gray LUT every frame goes through, "name (crc32 ...)"; empty: none
    };

    static constexpr int kHeight = 22;
    // How long a notice (a refused keystroke, a profile loaded) stays on the line.
    static constexpr std::chrono::milliseconds kNoticeTime{5000};

    explicit StatusLine(QWidget *parent = nullptr);

    void setState(const State &state);
    // A passing word for the operator, shown beside the state until `shownFor` has passed.
    void showNotice(const QString &text, std::chrono::milliseconds shownFor = kNoticeTime);
    QString notice() const;
    // The line as the operator reads it, parts joined by " | ".
    QString text() const;

  private:
    QLabel *m_board;
    QLabel *m_panel;
    QLabel *m_stream;
    QLabel *m_lut;
    QLabel *m_log;
    QLabel *m_notice;
    QTimer m_noticeTimer;
};
