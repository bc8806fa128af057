// What users of such a tool expect beyond the described form: a tool tip on every control saying
// what it sends, Enter in a settings field presses "Set", a picture or a video dropped on the window
// is chosen as with its button (the file dialogs open in the last folder used: last_folder.h).

#include "kelvane.h"

#include "file_kinds.h"
#include "pattern_panel.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QShortcut>
#include <QUrl>

namespace {

const char *const kContext = "Kelvane";
const char *const kSavePanelAction = "actionSavePanelImage";
// Ctrl+S is "Set" (kKeys).
const QKeyCombination kSavePanelKey(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_S);

struct Tip
{
    const char *object;
    const char *text;
};

// Sent packets by command byte, as the board's documentation names them.
const Tip kTips[] = {
    {"devicecomboBox", "The boards found: the serial numbers of FTDI boards and of running emulated boards."},
    {"openButton", "OPEN: opens the chosen board and sends the connection mark (FF FE).\n"
                   "CLOSE: sends the connection mark again and closes the board."},
    {"lineEdit_vdd",
     "Vdd in volts, -10 to 10: word 1 of the voltage table (command 01), sent by Set. Empty: 0 V."},
    {"lineEdit_vss",
     "Vss in volts, -10 to 10: word 0 of the voltage table (command 01), sent by Set. Empty: 0 V."},
    {"lineEdit_von", "Von in volts, any magnitude below 20: words 3 and 5 of the voltage table (command 01), "
                     "sent by Set. Empty: 0 V."},
    {"lineEdit_voff", "Voff in volts, any magnitude below 20: words 2 and 4 of the voltage table (command "
                      "01), sent by Set. Empty: 0 V."},
    {"lineEdit_grvh", "Vh in volts, -10 to 10: the high end (gray level 255) of the three gray-level "
                      "tables (command 01), sent by Set. Empty: 0 V."},
    {"lineEdit_grvl", "Vl in volts, -10 to 10: the low end (gray level 0) of the three gray-level "
                      "tables (command 01), sent by Set. Empty: 0 V."},
    {"lineEdit_fps", "Frame rate, 1 to 60 per second: the seven timing words (command 02), sent by Set; "
                     "also the pace of a video."},
    {"doubleSpinBox_calib", "Calibration, 0.00 to 1.00: the calibration word (command 08), sent by Set "
                            "while this row is shown."},
    {"sendButton", "Sends the calibration (command 08, only while the Calib row is shown), the voltage "
                   "table (command 01) and the timing (command 02) from the fields above, then saves "
                   "the fields to ./config.ini. Enter in a field does the same."},
    {"pushButton_voltagedescription", "What each setting drives on the panel, and its range. Sends nothing."},
    {"pushButton_brightness", "All ON: sends the output start (FF AA) and an all-white still frame "
                              "(command 04).\nAll OFF: sends the output stop (FF FD)."},
    {"pushButton_chessboard", "Checker ON: sends the output start (FF AA) and a 10-pixel checkerboard "
                              "still frame (command 04).\nChecker OFF: sends the output stop (FF FD)."},
    {"pushButton_OpenFile_jpg", "Chooses a picture (JPEG, PNG, PGM/PPM/PNM, BMP, TIFF or WebP), shown "
                                "in gray on the left; nothing is sent until Start. A picture dropped on "
                                "the window does the same."},
    {"pushButton_OpenFile_mp4", "Chooses a video (MP4, MKV, MOV, WebM, AVI, animated GIF, ...); nothing "
                                "is sent until Start. A video dropped on the window does the same."},
    {"startButton", "Start: sends the output start (FF AA), then the picture as one still frame "
                    "(command 04) or the video frame by frame (command 00) at the FPS rate.\n"
                    "Stop: sends the output stop (FF FD)."},
    {"comboBox_fit", "How a picture or video of another shape becomes the square panel image: Stretch "
                     "to the whole panel (shape not kept), Fit the whole picture with black bars, Fill "
                     "the panel with the centre cut out, 1:1 the picture unscaled and centred (cut where "
                     "larger, black where smaller). A picture's preview follows at once; a video "
                     "takes it at Start."},
    {"loopcheckBox", "Plays the video again from its start when it ends, until Stop. Read at Start."},
    {"pushButton_minimize", "Minimise"},
    {"pushButton_maxsize", "Maximise or restore"},
    {"pushButton_close", "Exit (asks first)"},
};

// Keys of the main actions, from the main window and the pattern window alike. None is a key a
// text field edits with, so typing never fires one; a button that is disabled ignores its key.
struct Key
{
    const char *button; // null: the pattern steps
    QKeyCombination key;
    int patternStep;
};
const Key kKeys[] = {
    {"openButton", QKeyCombination(Qt::ControlModifier, Qt::Key_O), 0},
    {"sendButton", QKeyCombination(Qt::ControlModifier, Qt::Key_S), 0},
    {"pushButton_brightness", QKeyCombination(Qt::ControlModifier, Qt::Key_1), 0},
    {"pushButton_chessboard", QKeyCombination(Qt::ControlModifier, Qt::Key_2), 0},
    {"startButton", QKeyCombination(Qt::ControlModifier, Qt::Key_R), 0},
    {nullptr, QKeyCombination(Qt::ControlModifier, Qt::Key_PageDown), 1},
    {nullptr, QKeyCombination(Qt::ControlModifier, Qt::Key_PageUp), -1},
};

// The one local file of a drop, or empty.
QString droppedFile(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls() || mime->urls().size() != 1 || !mime->urls().first().isLocalFile())
        return QString();
    return mime->urls().first().toLocalFile();
}

} // namespace

void Kelvane::installConveniences()
{
    for (const Tip &tip : kTips)
        if (auto *widget = findChild<QWidget *>(QLatin1String(tip.object)))
            widget->setToolTip(QCoreApplication::translate(kContext, tip.text));

    // A disabled "Set" (output running, a pattern on) ignores the click, as it ignores the mouse.
    for (QLineEdit *field : {ui.lineEdit_vdd, ui.lineEdit_vss, ui.lineEdit_von, ui.lineEdit_voff,
                             ui.lineEdit_grvh, ui.lineEdit_grvl, ui.lineEdit_fps})
        connect(field, &QLineEdit::returnPressed, ui.sendButton, &QAbstractButton::click);
    if (auto *calib = ui.doubleSpinBox_calib->findChild<QLineEdit *>())
        connect(calib, &QLineEdit::returnPressed, ui.sendButton, &QAbstractButton::click);

    for (const Key &key : kKeys) {
        auto *shortcut = new QShortcut(QKeySequence(key.key), this);
        shortcut->setContext(Qt::ApplicationShortcut);
        const QString shown = QKeySequence(key.key).toString(QKeySequence::NativeText);
        if (key.button) {
            auto *button = findChild<QAbstractButton *>(QLatin1String(key.button));
            connect(shortcut, &QShortcut::activated, button, &QAbstractButton::click);
            button->setToolTip(button->toolTip() +
                               QCoreApplication::translate(kContext, "\nKey: %1").arg(shown));
        } else {
            const int step = key.patternStep;
            connect(shortcut, &QShortcut::activated, this,
                    [this, step] { m_patternPanel->stepPattern(step); });
        }
    }

    // The panel's image from the preview's menu or its key, anywhere in the window.
    auto *save = new QAction(QCoreApplication::translate(kContext, "Save panel image..."), this);
    save->setObjectName(QLatin1String(kSavePanelAction));
    save->setShortcut(kSavePanelKey);
    save->setShortcutContext(Qt::WindowShortcut);
    connect(save, &QAction::triggered, this, &Kelvane::savePanelImage);
    addAction(save);
    ui.videoShowlabel->addAction(save);
    ui.videoShowlabel->setContextMenuPolicy(Qt::ActionsContextMenu);

    setAcceptDrops(true);
    connect(ui.comboBox_fit, &QComboBox::currentIndexChanged, this, &Kelvane::fitChanged);
}

// Accepted only where the button would be usable: not while a pattern is on.
bool Kelvane::canDrop(const QString &path) const
{
    if (Media::isPictureName(path))
        return ui.pushButton_OpenFile_jpg->isEnabled();
    if (Media::isVideoName(path))
        return ui.pushButton_OpenFile_mp4->isEnabled();
    return false;
}

void Kelvane::dragEnterEvent(QDragEnterEvent *event)
{
    if (canDrop(droppedFile(event->mimeData())))
        event->acceptProposedAction();
    else
        event->ignore();
}

void Kelvane::dropEvent(QDropEvent *event)
{
    const QString path = droppedFile(event->mimeData());
    if (!canDrop(path)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (Media::isPictureName(path))
        choosePicture(path);
    else
        chooseVideo(path);
}
