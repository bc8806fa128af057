#pragma once
// The emulator's window: the panel (twice its size where the screen has room) beside the decoded
// settings and the live counters, which scroll on a small screen. It samples the session on a timer (at most
// ~30 times a second), never per packet.

#include <QImage>
#include <QWidget>

#include <array>

class QBoxLayout;
class QFormLayout;
class QScrollArea;
class QLabel;
class QTimer;

namespace emulator {

class BoardServer;

class PanelView : public QWidget
{
    Q_OBJECT
  public:
    explicit PanelView(QWidget *parent = nullptr);
    void setFrame(const QImage &frame, bool outputOn);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QRect panelRect() const;
    QImage m_frame;
    bool m_outputOn = false;
};

class EmulatorWindow : public QWidget
{
    Q_OBJECT
  public:
    static constexpr const char *kSavePanelButton = "savePanelButton";

    explicit EmulatorWindow(BoardServer &server, QWidget *parent = nullptr);

    void refresh(); // also run by the timer
    QSize minimumSizeHint() const override;
    // The figures are under the panel (a window narrower than both side by side).
    bool isNarrow() const { return m_narrow; }

  protected:
    void resizeEvent(QResizeEvent *event) override;

  private:
    QLabel *addRow(QFormLayout *form, const QString &name);
    // At most the screen's free room, at least what the layout needs.
    void fitToScreen();
    // Side by side (the panel, the figures at its right), or narrow: the figures under the panel.
    void arrange(bool narrow);

    BoardServer &m_server;
    PanelView *m_panel = nullptr;
    QBoxLayout *m_layout = nullptr;
    QScrollArea *m_scroll = nullptr;
    int m_columnWidth = 0;     // the figures' column beside the panel
    int m_sideBySideWidth = 0; // narrower than this, the figures go under the panel
    bool m_narrow = false;
    QTimer *m_timer = nullptr;
    quint64 m_shownGeneration = ~quint64(0);
    quint64 m_shownFrames = ~quint64(0);
    bool m_shownOutput = false;

    QLabel *m_link = nullptr;
    QLabel *m_notice = nullptr;
    QLabel *m_output = nullptr;
    QLabel *m_frameKind = nullptr;
    QLabel *m_calibration = nullptr;
    std::array<QLabel *, 7> m_voltage{};
    std::array<QLabel *, 3> m_table{};
    QLabel *m_timingWords = nullptr;
    QLabel *m_fpsSet = nullptr;
    std::array<QLabel *, 8> m_packets{};
    std::array<QLabel *, 4> m_errors{};
    QLabel *m_fpsMeasured = nullptr;
    QLabel *m_interval = nullptr;
    QLabel *m_rate = nullptr;
    QLabel *m_totalBytes = nullptr;
};

} // namespace emulator
