#pragma once
// The main window controller: owns the form, the settings store, the device-list timer, the panel
// session and the chosen picture or video, and creates and destroys the log manager and the port
// manager around its own lifetime. What the board and its panel are in is the session's; the
// window's captions, enabled states, status line and boxes follow it.

#include "admin_throttle.h"
#include "device_packet.h"
#include "last_folder.h"
#include "profile.h"
#include "status_line.h"
#include "ui_kelvane.h"

#include <gray_lut.h>
#include <meter.h>
#include <pattern.h>
#include <sweep.h>

#include <QAbstractNativeEventFilter>
#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QMainWindow>
#include <QSettings>
#include <QString>
#include <QTimer>

#include <opencv2/core/mat.hpp>

#include <chrono>
#include <memory>
#include <optional>

class FieldGuard;
class QComboBox;
class QLabel;
class QDragEnterEvent;
class QDropEvent;
class PanelPreview;
class MeasurePanel;
class PatternPanel;
class QCloseEvent;
class SequencePanel;
namespace Cli {
class Interrupt;
class RunReport;
class SequenceRunner;
struct Sequence;
struct Step;
} // namespace Cli
class QKeyEvent;
class QPushButton;
namespace Session {
class PanelSession;
class OpenedVideo;
class VideoOpener;
struct Outcome;
struct PanelContent;
struct VideoRequest;
} // namespace Session
namespace hotplug {
class HotplugWatcher;
}
namespace Media {
enum class PanelFit;
}

class Kelvane : public QMainWindow, public QAbstractNativeEventFilter
{
    Q_OBJECT
  public:
    explicit Kelvane(QWidget *parent = nullptr);
    ~Kelvane() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    // Device-list refresh delay after start and after the last device arrival or removal.
    static constexpr std::chrono::milliseconds kRefreshDelay{500};
    // Pause after the output start packet, before the first frame.
    static constexpr std::chrono::milliseconds kOutputStartPause = DevicePacket::kOutputStartPause;
    // Presses of startButton within this time of an accepted press are ignored.
    static constexpr std::chrono::milliseconds kStartGuard{1000};
    // The status line is refreshed this often; the delivered frame rate is measured over kRateSpan.
    static constexpr std::chrono::milliseconds kStatusRefresh{250};
    static constexpr std::chrono::milliseconds kRateSpan{1000};
    // The widest the column of boxes (USB, Setting, Function, Display) grows in a wide window.
    static constexpr int kControlsMaxWidth = 640;

    // The start guard's timer (interval kStartGuard, connected to nothing), for tests: they end a
    // guard period or shorten it instead of sitting out a second per press.
    QTimer &startGuardTimer() { return m_startGuardTimer; }
    // The device-list refresh timer, for tests that want the first list now, not after kRefreshDelay.
    QTimer &refreshTimer() { return m_refreshTimer; }
    // A chosen video is still opening (it becomes the choice once open), for tests that wait for it.
    bool videoOpening() const;
    // Opens not yet ended, the superseded among them, for tests that wait for a dropped result.
    int videoOpensUnderWay() const;

  public slots:
    // In meta-object index order; the index is what the meta-object dispatch uses.
    void FindVideo_click();
    void StartVideo_click();
    void Open_CLose_click();
    void handleMaxSizeButtonClick();
    void handle_VoltageD_button_click();
    void handleCloseButtonClick();
    void handleMiniSizeButtonClick();
    void FindJPG_click();
    void handleFrame(QImage frame);
    void changeVideoState();
    void sendValue2Device();
    void fullbrightness();
    void Chessboard();

  protected:
    void keyPressEvent(QKeyEvent *event) override;
    // Keeps the maximise button's image with the window state.
    void changeEvent(QEvent *event) override;
    // A picture or a video dropped on the window is chosen as with its button.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // A running sequence ends first; the window closes once it has.
    void closeEvent(QCloseEvent *event) override;

  private:
    void connectButtons();
    void installInputRules();
    // Tool tips, Enter for "Set", drops.
    void installConveniences();
    bool canDrop(const QString &path) const;
    // A chosen file, from its dialog or a drop.
    void choosePicture(const QString &path);
    void chooseVideo(const QString &path);
    // The "Fit" choice, and the chosen picture as it goes to the panel with it.
    Media::PanelFit panelFit() const;
    cv::Mat pictureOnPanel() const;
    void showPicturePreview(const cv::Mat &panel);
    // Every image of the preview comes here with what it shows (an Idle `shows`: nothing the
    // board can have taken, such as a chosen video's first frame), so that the preview can say
    // whether it is the frame the board last took.
    void showInPreview(const cv::Mat &panel, const Session::PanelContent &shows);
    void showInPreview(const QImage &panel, const Session::PanelContent &shows);
    bool previewOnPanel() const;
    void updatePreviewState();
    void fitChanged();
    // Saves the preview's own 360 x 360 image (the panel's, not the scaled view) as an 8-bit gray
    // PNG: a picture drawn for the panel comes back byte for byte.
    void savePanelImage();
    void setOutputControlsEnabled(bool enabled);
    // A refusal or failure: a critical box titled "error" with one Ok button and no default.
    void showError(const QString &text);
    // The captions, enabled states and status line from the session's state (kelvane_link.cpp).
    void followSession();
    // True when the session took the operation; otherwise the operator has been told (the box
    // for a failed write is followed by `more`), and a lost link has already been closed.
    bool accepted(const Session::Outcome &outcome, const QString &more = {});
    // "The board did not take the <command> packet (<reason>)."
    static QString writeFailureMessage(const Session::Outcome &outcome);
    // The box for a board closed by a failure: `text` (%1 serial, %2 `detail`), then `tail`.
    void sayLinkClosed(const char *text, const QString &detail, const QString &tail = {});
    // The end of a playback, by itself or by a link failure.
    void playbackEnded(const Session::Outcome &outcome);
    // What the session says is on the panel, for the status line.
    StatusLine::Panel panelContent() const;
    bool showingMedia() const; // a picture or a video is on the panel (startButton says "Stop")
    // The pattern panel's temporal pattern plays on the playback clock (the session's Video with
    // the pattern's text form).
    bool playingPattern() const;
    void updateStatusLine();
    void togglePattern(QPushButton *button, const char *onCaption, Patterns::Kind shown);
    // The pattern panel (kelvane_patterns.cpp): its "Patterns" button, its output, its sweeps.
    void setUpPatternPanel();
    void openPatternPanel();
    void previewPattern(const Patterns::Pattern &pattern);
    void panelPatternChanged(const Patterns::Pattern &pattern);
    void togglePanelPattern();
    // Puts the pattern on the panel: output start and the pause first when the panel's pattern is
    // not on yet (unless a sweep began the output). False when the board did not take it (the
    // operator has been told).
    bool showPanelPattern(const Patterns::Pattern &pattern);
    void sendPendingPatternFrame();
    // The panel's "Stop": ends its sweep, or its temporal pattern with output stop.
    void stopPanel();
    // The panel's output follows "All ON"'s enabled state, except while its own pattern plays.
    void updatePanelOutputAllowed();
    // The panel's line while its temporal pattern plays, and once it has ended.
    void followPanelPlayback();
    void startSweep(const QList<Patterns::Pattern> &items, std::chrono::milliseconds dwell, int repeats);
    // Something else took the panel, or it went idle: the panel's pattern is off, its sweep ends.
    void endPanelPattern();
    // The measurement panel (kelvane_measure.cpp): its "Measure" button, the gray LUT it chooses
    // (the session's panel step, in the status line and the log), the window held while it measures.
    void setUpMeasurePanel();
    void openMeasurePanel();
    void offerEmulatorMeter();
    // The meter of a sequence's measure steps that name none: the measurement window's command.
    std::optional<Measure::MeterCommand> sequenceMeter(QString *error);
    void useLut(const std::optional<Media::GrayLut> &lut);
    void holdForMeasurement(bool measuring);
    // The sequence panel (kelvane_sequence.cpp): its "Sequence" button, loading, the run.
    void setUpSequencePanel();
    // The frames of the pattern, measurement and sequence windows that are open: a window that
    // opens keeps clear of them where the screen has room.
    QList<QRect> openPanels() const;
    // Shows one of those windows, first placed beside the main one at `size` when it was hidden.
    void showPanel(QWidget *panel, QSize size);
    // A button that opens one of those windows, under the pattern buttons and looking like them.
    void addPanelButton(const char *caption, const QString &name, const QString &toolTip,
                        void (Kelvane::*open)());
    void openSequencePanel();
    void loadSequenceFile();
    // False when the run may not start (the operator has been told).
    bool readyToRun();
    void runSequence();
    // The run's report, written beside its sequence file as vexora-cli run --report and --junit
    // write theirs, and said in the log and the sequence window; one that cannot be written is
    // said in a box and kept for "Save report...".
    bool writeRunReport();
    bool writeRunReportTo(const QString &json, const QString &junit);
    void saveRunReport();
    // A prompt step's question in a box: the key answered, or none (the run is then stopped).
    std::optional<QChar> askOperator(const Cli::Step &step);
    // The settings a run left on the board, for the "applied" mark.
    void runSettingsApplied(const DevicePacket::PanelSettings &settings);
    // The enabled states and the preview while a run holds the panel (from followSession).
    void followSequenceRun();
    // The picture branch of StartVideo_click.
    void startPictureOutput();

    void refreshDeviceList();
    void watchDevices();
    // Both the Windows message filter and the Linux watcher end here.
    void deviceArrived();
    void deviceRemoved();

    void loadSettings();
    void saveSettings();
    // Saves and writes ./config.ini now; the operator's message when the file was not written,
    // empty when it was.
    QString writeSettings();
    // Writes what is pending, and keeps the file's mode.
    void syncSettings();
    // The refusal of "Set" naming the first field its input rule does not accept as complete,
    // empty when every field is fine.
    QString fieldRefusal() const;
    // The frame rate when the field holds one the rule accepts, 1 to 60.
    bool readFrameRate(int &fps) const;
    // Why ./config.ini is not to be read or written in this run (too large, not a regular file),
    // empty when it is.
    static QString settingsRefusal();
    // The administrator password dialog behind the throttle.
    void unlockCalibration();

    // The settings fields beyond their rules (kelvane_fields.cpp): refused keystrokes said on the
    // status line, the "applied" mark, named profiles and their limits.
    void installFieldGuards();
    void setUpProfiles();
    void refreshProfileList(const QString &select);
    void profileChosen(int index);
    void saveProfile(bool asNew);
    void renameProfile();
    void deleteProfile();
    // False when a value is outside the loaded profile's limits and the operator did not confirm it.
    bool confirmLimits();
    // The board took every settings packet: the fields as they stand are what it has.
    void settingsApplied();
    void updateAppliedMark();
    // The fields and the calibration value by their ./config.ini keys, as texts.
    QMap<QString, QString> fieldTexts() const;

    // The video branch of StartVideo_click.
    void startVideoOutput();
    // "30 fps clip played at 7 fps" when a file's own rate is not the one played, else empty.
    static QString clipRateNote(double clipFps, int fps);
    // A video that was not opened, said in a box; false when it was.
    bool videoRefused(const Session::Outcome &outcome, const QString &file);
    // The chosen video's first frame in the preview, as the panel would show it now (not on it).
    void showVideoFirstFrame();
    // The end of a chosen video's open (off the GUI thread): the choice, or its refusal box.
    void videoOpened(const Session::VideoRequest &request, const Session::Outcome &outcome,
                     std::unique_ptr<Session::OpenedVideo> video);
    // The facts line while a chosen video opens.
    void showOpening();
    // "Start" waits for the open under way, and plays it once open.
    void holdStart();
    // Another file is chosen: the open under way is dropped, and a "Start" held for it (the log
    // says so).
    void cancelVideoOpen();
    // "Stop": whatever picture or video is on ends with output stop.
    void stopMediaOutput();

    Ui::Kelvane ui;
    // Decided before m_settings opens the file, since opening reads it whole.
    const QString m_settingsRefusal = settingsRefusal();
    QSettings m_settings;
    // Where every file dialog of the window opens (kept in m_settings).
    LastFolder m_lastFolder{m_settings};
    QTimer m_refreshTimer;
    QTimer m_startGuardTimer;
    // The board and what is on its panel; made after the port manager, gone before it.
    std::unique_ptr<Session::PanelSession> m_session;
    QString m_chosenSerial; // the operator's last choice in the list (or the last board opened)
    QString m_filePath;
    cv::Mat m_picture;
    // The chosen video, opened when it was chosen; "Start" plays this open. Empty once played,
    // so a later "Start" opens the file again (off the GUI thread, as at the choice).
    std::unique_ptr<Session::OpenedVideo> m_openedVideo;
    // The facts line of the choice, shown again when a newer choice does not open.
    QString m_choiceFacts;
    // Opens each chosen video off the GUI thread; its workers are joined before the session goes.
    std::unique_ptr<Session::VideoOpener> m_opener;
    // "Start" was pressed while the chosen video opened: it starts once the open ends.
    bool m_startHeld = false;
    bool m_isPicture = false; // the chosen file is a picture (else a video)
    // A video ended by itself: the pattern buttons stay disabled until the next "Start" and "Stop".
    bool m_patternsHeld = false;
    // The pattern panel: a child window, hidden until its button is pressed.
    PatternPanel *m_patternPanel = nullptr;
    // The measurement panel: a child window, hidden until its button is pressed.
    MeasurePanel *m_measurePanel = nullptr;
    std::optional<Media::GrayLut> m_lut; // on every frame; empty: none
    // The sequence panel, a child window like the pattern panel, and the loaded sequence.
    SequencePanel *m_sequencePanel = nullptr;
    std::unique_ptr<Cli::Sequence> m_sequence;
    // The last run's report, kept until the next run.
    std::unique_ptr<Cli::RunReport> m_runReport;
    QString m_reportName;  // the name it was given beside the sequence file
    QString m_reportError; // why it was last not written
    // Set while a run is in progress (they live on runSequence's stack).
    Cli::SequenceRunner *m_runner = nullptr;
    Cli::Interrupt *m_sequenceStop = nullptr;
    const Cli::Step *m_runStep = nullptr;
    bool m_closeAfterRun = false;
    // The preview area: always the panel's own image (video frame, picture or pattern).
    PanelPreview *m_preview = nullptr;
    std::unique_ptr<Session::PanelContent> m_previewShows; // what the preview's image is of
    Patterns::Sweep m_sweep;
    // Keyboard changes coalesce here, so that one frame at a time goes out and the last one wins.
    QTimer m_patternFrameTimer;
    std::optional<Patterns::Pattern> m_pendingPatternFrame;
    bool m_patternPanelUsed = false;
    // The temporal pattern the panel plays (or played last), for its end's line.
    QString m_playedPattern;
    int m_playedFps = 0;
    AdminThrottle m_adminThrottle;
    QList<FieldGuard *> m_fieldGuards; // owned by their fields
    std::optional<Profiles::Profile> m_profile;
    // What the board last took, and when; empty until the first accepted "Set".
    QMap<QString, QString> m_applied;
    QDateTime m_appliedAt;
    QComboBox *m_profileBox = nullptr;
    QLabel *m_appliedMark = nullptr;

    StatusLine *m_statusLine = nullptr; // owned by the form's layout
    QTimer m_statusTimer;
    // Delivered frame rate: frames the board took since m_rateClock started, for playback m_rateId
    // (the session's playback id).
    QElapsedTimer m_rateClock;
    quint64 m_rateId = 0;
    quint64 m_rateSent = 0;
    double m_deliveredFps = 0;
#if defined(Q_OS_LINUX)
    // Linux arrival and removal of USB and emulated boards; destroyed first, before the timer it drives.
    std::unique_ptr<hotplug::HotplugWatcher> m_hotplug;
#endif
};
