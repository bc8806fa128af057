// Construction, teardown and the title-bar buttons of the main window.

#include "kelvane.h"

#include "input_rules.h"
#include "kelvane_texts.h"
#include "log_manager.h"
#include "measure_panel.h"
#include "panel_preview.h"
#include "panel_session.h"
#include "pattern_panel.h"
#include "port_manager.h"
#include "run_report.h"
#include "sequence.h"
#include "settings_keys.h"
#include "video_opener.h"
#include "voltagedescription.h"

#if defined(Q_OS_LINUX)
#include "hotplug_watcher.h"
#endif

#include <QEvent>
#include <QMessageBox>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace {

const char *const kExitQuestion = "Are you sure you want to exit?";

const char *const kMaximizedSheet =
    "QPushButton { border-image: url(:/Image/image_resource/Maximize-3.png);\n"
    "margin:7px;}";
const char *const kNormalSheet = "QPushButton { border-image: url(:/Image/image_resource/Maximize-1.png);\n"
                                 "margin:7px;}";

} // namespace

Kelvane::Kelvane(QWidget *parent)
    : QMainWindow(parent, Qt::WindowFlags()), QAbstractNativeEventFilter(),
      // A refused file is not opened: the store then has no file, reads the defaults and writes
      // nothing.
      m_settings(m_settingsRefusal.isEmpty() ? QString::fromLatin1(SettingsKeys::kFile) : QString(),
                 QSettings::IniFormat)
{
    ui.setupUi(this);

    // The port manager logs from its constructor, so the log manager comes first.
    LogManager::createInstance();
    PortManager::createInstance();
    m_session = std::make_unique<Session::PanelSession>();
    m_opener = std::make_unique<Session::VideoOpener>([this](const Session::VideoRequest &request,
                                                             const Session::Outcome &outcome,
                                                             std::unique_ptr<Session::OpenedVideo> video) {
        videoOpened(request, outcome, std::move(video));
    });
    m_previewShows = std::make_unique<Session::PanelContent>();
    // Without a board "Start" still plays a picture or video into the preview.
    m_session->setWithoutBoard(Session::PanelSession::WithoutBoard::Preview);

    // The Function and Display boxes take the height the window gains; their controls stay at the top.
    ui.verticalLayout_2->setAlignment(Qt::AlignTop);
    ui.gridLayout_2->setAlignment(Qt::AlignTop);
    // A wide window gives its width to the preview: the fields and buttons keep a bench width.
    ui.widget->setMaximumWidth(kControlsMaxWidth);

    m_preview = new PanelPreview(ui.videoShowlabel);

    connectButtons();
    connect(m_session.get(), &Session::PanelSession::stateChanged, this, &Kelvane::followSession);
    connect(m_session.get(), &Session::PanelSession::linkLost, this, [this] { m_patternsHeld = false; });
    connect(m_session.get(), &Session::PanelSession::previewReady, this, &Kelvane::handleFrame);
    connect(m_session.get(), &Session::PanelSession::playbackEnded, this, &Kelvane::playbackEnded);
    installInputRules();
    installConveniences();
    setUpPatternPanel();
    setUpMeasurePanel();
    setUpSequencePanel();

    ui.gamma->setVisible(false);
    ui.widget_39->setVisible(false);

    loadSettings();
    if (!m_settingsRefusal.isEmpty())
        QTimer::singleShot(0, this, [this] { showError(m_settingsRefusal); });

    connect(&m_refreshTimer, &QTimer::timeout, this, &Kelvane::refreshDeviceList);
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.start(kRefreshDelay);

    m_startGuardTimer.setSingleShot(true);
    m_startGuardTimer.setInterval(kStartGuard);

    m_statusLine = new StatusLine(ui.centralwidget);
    ui.verticalLayout->addWidget(m_statusLine);
    connect(&m_statusTimer, &QTimer::timeout, this, &Kelvane::updateStatusLine);
    m_statusTimer.start(kStatusRefresh);
    updateStatusLine();
    installFieldGuards();
    setUpProfiles();

    watchDevices();
}

Kelvane::~Kelvane()
{
#if defined(Q_OS_LINUX)
    m_hotplug.reset();
#endif
    m_statusTimer.stop();
    // Fixed order: the session's playback writes through the port manager and both log through
    // the log manager. Whatever is on the panel ends as "CLOSE" ends it (the session's teardown);
    // an idle board is closed without a packet. No box: the window is going.
    m_sweep.stop();
    disconnect(m_session.get(), nullptr, this, nullptr);
    // A measurement puts the panel back and ends its meter before the session goes.
    delete m_measurePanel;
    m_measurePanel = nullptr;
    // An open under way may log, and its result would be the session's next playback.
    m_opener.reset();
    m_openedVideo.reset();
    m_session.reset();
    saveSettings();
    syncSettings();
    // Before the sweep it watches goes with the members.
    delete m_patternPanel;
    m_patternPanel = nullptr;
    PortManager::destroyInstance();
    LogManager::destroyInstance();
}

void Kelvane::connectButtons()
{
    connect(ui.openButton, &QAbstractButton::clicked, this, &Kelvane::Open_CLose_click);
    connect(ui.sendButton, &QAbstractButton::clicked, this, &Kelvane::sendValue2Device);
    connect(ui.pushButton_chessboard, &QAbstractButton::clicked, this, &Kelvane::Chessboard);
    connect(ui.pushButton_brightness, &QAbstractButton::clicked, this, &Kelvane::fullbrightness);
    connect(ui.pushButton_OpenFile_jpg, &QAbstractButton::clicked, this, &Kelvane::FindJPG_click);
    connect(ui.pushButton_OpenFile_mp4, &QAbstractButton::clicked, this, &Kelvane::FindVideo_click);
    connect(ui.startButton, &QAbstractButton::clicked, this, &Kelvane::StartVideo_click);
    connect(ui.pushButton_voltagedescription, &QAbstractButton::clicked, this,
            &Kelvane::handle_VoltageD_button_click);
    connect(ui.pushButton_maxsize, &QAbstractButton::clicked, this, &Kelvane::handleMaxSizeButtonClick);
    connect(ui.pushButton_minimize, &QAbstractButton::clicked, this, &Kelvane::handleMiniSizeButtonClick);
    connect(ui.pushButton_close, &QAbstractButton::clicked, this, &Kelvane::handleCloseButtonClick);
}

void Kelvane::installInputRules()
{
    // One validator per rule, shared by the fields it governs.
    auto *voltage10 = new QRegularExpressionValidator(
        QRegularExpression(QString::fromLatin1(InputRules::kVoltage10.pattern)), this);
    ui.lineEdit_vdd->setValidator(voltage10);
    ui.lineEdit_vss->setValidator(voltage10);
    ui.lineEdit_grvh->setValidator(voltage10);
    ui.lineEdit_grvl->setValidator(voltage10);

    auto *voltage15 = new QRegularExpressionValidator(
        QRegularExpression(QString::fromLatin1(InputRules::kVoltage15.pattern)), this);
    ui.lineEdit_von->setValidator(voltage15);
    ui.lineEdit_voff->setValidator(voltage15);

    auto *fps = new QRegularExpressionValidator(
        QRegularExpression(QString::fromLatin1(InputRules::kFrameRate.pattern)), this);
    ui.lineEdit_fps->setValidator(fps);
}

void Kelvane::showError(const QString &text)
{
    QMessageBox::critical(this, QString::fromLatin1(KelvaneText::kErrorTitle), text, QMessageBox::Ok,
                          QMessageBox::NoButton);
}

void Kelvane::handleCloseButtonClick()
{
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, QString::fromLatin1(KelvaneText::kAttentionTitle), QString::fromLatin1(kExitQuestion),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer == QMessageBox::Yes)
        close();
}

void Kelvane::handleMaxSizeButtonClick()
{
    if (!isMaximized()) {
        showMaximized();
        ui.pushButton_maxsize->setStyleSheet(QString::fromLatin1(kMaximizedSheet));
    } else {
        showNormal();
        ui.pushButton_maxsize->setStyleSheet(QString::fromLatin1(kNormalSheet));
    }
}

// A double-click on the title bar (the frameless helper) or the window manager changes the state
// too: the button's image follows the state, not only its own presses.
void Kelvane::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange)
        ui.pushButton_maxsize->setStyleSheet(
            QString::fromLatin1(isMaximized() ? kMaximizedSheet : kNormalSheet));
    QMainWindow::changeEvent(event);
}

void Kelvane::handleMiniSizeButtonClick()
{
    showMinimized();
}

void Kelvane::handle_VoltageD_button_click()
{
    VoltageDescription dialog(this);
    dialog.exec();
}
