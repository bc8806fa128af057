// What the window tells the operator beyond the described form, through the real window on a
// scripted board: refused keystrokes, the preview's integer scaling and pixel readout, profiles and
// their limits, the "applied" mark, no administrator password set, the pattern panel's keys and
// stored pattern, the shortcuts and where the pattern window opens.

#include "kelvane.h"

#include "admin_password.h"
#include "admin_throttle.h"
#include "board_window.h"
#include "device_packet.h"
#include "dialog_answerer.h"
#include "folders.h"
#include "framelesshelper.h"
#include "panel_preview.h"
#include "pattern_panel.h"
#include "scripted_board.h"
#include "status_line.h"
#include "widgets.h"
#include "window_placement.h"

#include <render.h>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using testsupport::button;
using testsupport::child;
using testsupport::DialogAnswerer;
using testsupport::edit;

namespace {

// Milliseconds. Used both for opening the listed board and for waiting until the device list
// fills, so a slow machine gets ten seconds before a test gives up.
constexpr int kWaitMs = 10000;

// Builds the packet a shown pattern should have produced, so a test can compare it byte for byte
// with the last one written. The text must be one that Patterns::parse accepts, because the parsed
// pattern is dereferenced straight away.
QByteArray stillFrame(const char *text)
{
    return DevicePacket::grayFrame(Patterns::render(*Patterns::parse(QLatin1String(text)).pattern), false);
}

// Types each character of `keys` into the field as the operator would, from an empty field.
void typeInto(QLineEdit *field, const QString &keys)
{
    // Cleared first because a new Kelvane may already have text in the field; the keys would
    // otherwise be added to it and the expected result would be off.
    field->clear();
    field->setFocus();
    // Real key events go through the field's input checks character by character, which setText
    // would bypass. That is why the refusal tests type while the others set the text.
    QTest::keyClicks(field, keys);
}

} // namespace

// Drives a real Kelvane window against a scripted backend. A test creates its own window on the
// stack, acts through the window's named widgets, then checks the widgets, the files in the work
// folder or the packets the backend recorded. Functions ending in _data fill the table for the
// test of the same name, and Qt Test runs that test once per row.
class TestWindowTrust : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void refusedKeystroke_data();
    void refusedKeystroke();
    void previewScale_data();
    void previewScale();
    void pixelReadout();
    void profileLimits_data();
    void profileLimits();
    void profileFiles();
    void badProfileKeepsTheFields();
    void appliedMark();
    void noAdministratorPassword();
    void patternPanelKeys_data();
    void patternPanelKeys();
    void patternChoiceKeepsTheLevel();
    void storedPatternShownAtOpen();
    void shortcuts();
    void placement_data();
    void placement();
    void placementBesideThePreview_data();
    void placementBesideThePreview();
    void patternWindowBesideTheMain();
    void statusLineNamesThePanel();
    void wideWindowKeepsControlWidths();
    void systemMoves_data();
    void systemMoves();

  private:
    // Opens the board that init() listed in the backend. The result has to be checked by the
    // caller, since the later steps of such a test rely on an open board.
    bool openBoard(Kelvane &w)
    {
        return testsupport::openListedBoard(w, *m_backend, std::chrono::milliseconds(kWaitMs));
    }
    // The packets recorded so far in this test. init() installs a new backend for each run, so
    // nothing from an earlier test or row appears here.
    QList<QByteArray> writes() const { return testsupport::writtenPackets(*m_backend); }
    // Presses the opener button and then looks the panel up. The panel is a child of the window
    // before it is first opened, so the press matters for showing it, not for creating it. Every
    // call presses the button again.
    static PatternPanel *panel(Kelvane &w)
    {
        button(w, "pushButton_patterns")->click();
        return w.findChild<PatternPanel *>();
    }
    // Enters a pattern as an operator would: the text goes into the panel's field and Return hands
    // it over. With a closed board this changes the preview; sending to the panel takes a further
    // press on pushButton_pattern.
    static void showPattern(Kelvane &w, const char *text)
    {
        QLineEdit *field = edit(*panel(w), "lineEdit_pattern");
        field->setText(QLatin1String(text));
        QTest::keyClick(field, Qt::Key_Return);
    }
    // Writes a profile by hand, so a test can hold contents the window itself might not save, such
    // as a limit that is not a number. The name is relative, so the file lands in the current
    // folder. Call it before creating the Kelvane that is to list it.
    static void writeProfile(const QString &name, const QString &body)
    {
        QFile file(name + QStringLiteral(".profile.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(body.toUtf8());
    }
    // Selects a profile as a click in the list would. setCurrentIndex alone does not emit
    // activated(), which Qt reserves for a choice by the user, so the signal is emitted by hand.
    // The index is checked first, as findText gives -1 for an unknown name and that would clear
    // the selection.
    static void chooseProfile(Kelvane &w, const QString &name)
    {
        auto *box = child<QComboBox>(w, "comboBox_profile");
        const int index = box->findText(name);
        QVERIFY2(index >= 0, qPrintable(name));
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
    // Fires the menu action directly, without opening the menu. A dialog the action opens runs
    // inside this call, so the DialogAnswerer must exist before it.
    static void trigger(Kelvane &w, const char *action) { child<QAction>(w, action)->trigger(); }

    testsupport::RuntimeFolder m_runtime;
    testsupport::WorkFolder m_work;
    // This folder and the next live as long as the test object, so the settings path and the
    // environment variable that point to them stay valid through the whole run.
    QTemporaryDir m_system;
    QTemporaryDir m_userData;
    // Replaced by init() before each run. Tests use it to read or clear the recorded writes and to
    // make a write fail.
    std::shared_ptr<d2xx::ScriptedBackend> m_backend;
};

// Runs once, before the first test. The settings path and the data folder must be redirected
// before any Kelvane, AdminPassword or AdminThrottle is created, or the tests would depend on what
// is stored on the machine.
void TestWindowTrust::initTestCase()
{
    QVERIFY(m_runtime.install());
    QVERIFY(m_system.isValid());
    QVERIFY(m_userData.isValid());
    // No administrator password anywhere, and the throttle's state file of the suite's own.
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, m_system.path());
    qputenv("XDG_DATA_HOME", m_userData.path().toLocal8Bit());
}

// Runs before each test and again before each data row. The work folder comes first because
// ./config.ini and the profiles are relative names; the backend then lists one board, A1.
void TestWindowTrust::init()
{
    QVERIFY(m_work.enter());
    m_backend = testsupport::installScriptedBackend({"A1"});
}

// Qt Test calls this after a failed test too. The Kelvane of a test is a local variable, so it has
// already been destroyed when the folder is left.
void TestWindowTrust::cleanup()
{
    m_work.leave();
}

// Each refused row ends with the key that breaks the rule. With "12" for Vdd, "1" is accepted and
// "12" exceeds 10, so the field keeps "1" while the notice quotes the whole refused text, "12".
void TestWindowTrust::refusedKeystroke_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("notice"); // empty: nothing refused

    QTest::newRow("Vdd 12") << "lineEdit_vdd"
                            << "12"
                            << "1"
                            << "Vdd: \"12\" is not a number from -10 to 10 V";
    QTest::newRow("Voff -25") << "lineEdit_voff"
                              << "-25"
                              << "-2"
                              << "Voff: \"-25\" is not a number of any magnitude below 20 V";
    QTest::newRow("FPS 75") << "lineEdit_fps"
                            << "75"
                            << "7"
                            << "FPS: \"75\" is not a whole number from 1 to 60";
    QTest::newRow("Vh letter") << "lineEdit_grvh"
                               << "3x"
                               << "3"
                               << "Vh: \"3x\" is not a number from -10 to 10 V";
    // The bound itself is excluded: 20 is refused and leaves "2", while 19.99 further down passes.
    // The Vdd rule reads "from -10 to 10" and is worded differently for that reason.
    QTest::newRow("Von 20") << "lineEdit_von"
                            << "20"
                            << "2"
                            << "Von: \"20\" is not a number of any magnitude below 20 V";
    QTest::newRow("Vss allowed") << "lineEdit_vss"
                                 << "-9.75"
                                 << "-9.75"
                                 << "";
    // Beyond the placeholder's -15 to 15: the rule takes these, so nothing is said.
    QTest::newRow("Von 19.99 allowed") << "lineEdit_von"
                                       << "19.99"
                                       << "19.99"
                                       << "";
    QTest::newRow("Voff -17 allowed") << "lineEdit_voff"
                                      << "-17"
                                      << "-17"
                                      << "";
}

void TestWindowTrust::refusedKeystroke()
{
    QFETCH(QString, field);
    QFETCH(QString, keys);
    QFETCH(QString, kept);
    QFETCH(QString, notice);

    Kelvane w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    auto *line = w.findChild<StatusLine *>();
    // Qualified because the local variable has the same name as the helper and hides it from here
    // on.
    QLineEdit *edit = testsupport::edit(w, field.toLatin1().constData());
    typeInto(edit, keys);

    // The rule is the same: the refused key is still dropped.
    QCOMPARE(edit->text(), kept);
    QCOMPARE(line->notice(), notice);
    // The red border and the notice go together: a refused key must give both, an accepted entry
    // neither.
    QCOMPARE(edit->styleSheet().contains(QLatin1String("#D32F2F")), !notice.isEmpty());
    if (!notice.isEmpty()) {
        QVERIFY(line->text().contains(notice));
        // The red border goes, the field's own look comes back.
        QTRY_VERIFY(!edit->styleSheet().contains(QLatin1String("#D32F2F")));
    }
}

// Window sizes below and above what the panel's 360 pixels need, with patterns that show blurring
// at once: a one-pixel checker or border smoothed by a fraction of a pixel turns into grays the
// pattern does not contain.
void TestWindowTrust::previewScale_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QString>("pattern");

    QTest::newRow("form size, 1-px checker") << QSize(1002, 554) << "checker:1";
    QTest::newRow("large, 1-px checker") << QSize(1900, 1050) << "checker:1";
    QTest::newRow("large, 1-px border") << QSize(1900, 1050) << "border";
    QTest::newRow("huge, ramp") << QSize(2800, 1600) << "ramp:h";
}

// Each panel pixel becomes a k x k block of its own gray (k the whole number that fits) on a dark
// surround; only an area smaller than the panel is reduced smoothly.
void TestWindowTrust::previewScale()
{
    QFETCH(QSize, window);
    QFETCH(QString, pattern);

    Kelvane w;
    w.resize(window);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // On the panel, so that the preview is drawn undimmed.
    QVERIFY(openBoard(w));
    showPattern(w, pattern.toLatin1().constData());
    button(*panel(w), "pushButton_pattern")->click();
    auto *preview = child<PanelPreview>(w, "panelPreview");
    QTRY_VERIFY(preview->onPanel());
    // Brought to 8-bit gray so that qGray() of its pixels is the panel's own level and can be
    // compared with the grabbed picture.
    const QImage panel = preview->image().convertToFormat(QImage::Format_Grayscale8);
    QCOMPARE(panel.width(), 360);
    const QImage shown = preview->grab().toImage();
    const int available = std::min(preview->width(), preview->height());
    const int k = preview->scale();
    // Integer division rounds down. A preview 800 pixels on its shorter side gives 800 / 360 = 2,
    // and one of 350 gives 0.
    QCOMPARE(k, available / 360);
    const QRect picture = preview->pictureRect();
    // Scale 0 stands for an area smaller than the panel. The picture then fills the shorter side,
    // and the block check below has no meaning, since several panel pixels share one screen pixel.
    if (k == 0) {
        QCOMPARE(picture.width(), available);
        return;
    }
    QCOMPARE(picture.width(), 360 * k);
    // A sample of 52 rows by 72 columns keeps the test quick. Both strides are odd, so
    // neighbouring samples in a one-pixel checker fall on opposite colours and both grays get
    // checked.
    for (int y = 0; y < 360; y += 7)
        for (int x = 0; x < 360; x += 5)
            for (QPoint corner : {QPoint(0, 0), QPoint(k - 1, k - 1)}) {
                // Top left of the block plus its first and last pixel. With k = 2, panel pixel 5,7
                // covers offsets 10,14 to 11,15, and checking both ends shows that the block is
                // neither shifted nor smoothed at its edges.
                const QPoint at = picture.topLeft() + QPoint(x * k, y * k) + corner;
                if (qGray(shown.pixel(at)) != qGray(panel.pixel(x, y)))
                    QFAIL(qPrintable(
                        QStringLiteral("pixel %1,%2 at %3,%4").arg(x).arg(y).arg(at.x()).arg(at.y())));
            }
    // Two opposite corners of the widget lie outside the picture and must have the surround's
    // exact colour.
    QCOMPARE(shown.pixel(0, 0), PanelPreview::kSurround);
    QCOMPARE(shown.pixel(shown.width() - 1, shown.height() - 1), PanelPreview::kSurround);
}

void TestWindowTrust::pixelReadout()
{
    Kelvane w;
    w.resize(1900, 1050);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    showPattern(w, "ramp:h");
    auto *preview = child<PanelPreview>(w, "panelPreview");
    // The picture is drawn once before its rectangle and scale are read; the image itself is not
    // needed.
    preview->grab();
    auto *readout = child<QLabel>(w, "previewReadout");
    const QRect picture = preview->pictureRect();
    const int k = preview->scale();
    QVERIFY(k >= 1);
    // The expected grays come from the preview's source image and not from a grab. No board is
    // open here, so what is drawn may be dimmed, while the readout has to give the level of the
    // pattern.
    const QImage panel = preview->image();

    const struct
    {
        int x, y;
    } pixels[] = {{0, 0}, {100, 20}, {359, 359}};
    for (const auto &p : pixels) {
        // k / 2 aims at the middle of the pixel's block, away from its neighbours. With k = 2,
        // pixel 100,20 is pointed at by the offset 201,41, and the last one, 359,359, by 719,719,
        // still inside a picture 720 wide.
        QTest::mouseMove(preview, picture.topLeft() + QPoint(p.x * k + k / 2, p.y * k + k / 2));
        QTRY_VERIFY(readout->isVisible());
        QCOMPARE(readout->text(),
                 QStringLiteral("x %1, y %2: gray %3").arg(p.x).arg(p.y).arg(qGray(panel.pixel(p.x, p.y))));
    }
    // Off the picture, on the surround: nothing to read.
    QTest::mouseMove(preview, QPoint(1, 1));
    QTRY_VERIFY(!readout->isVisible());
}

// The profile allows Von from 0 to 12, and the limits belong to the allowed range: "12" is sent
// without a question. The "inside" row answers No, so a question asked by mistake would stop the
// sending and show up.
void TestWindowTrust::profileLimits_data()
{
    QTest::addColumn<QString>("von");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<QString>("question"); // empty: none asked
    QTest::addColumn<bool>("sent");

    const QString above = QStringLiteral("Von 14 V is above the limit of profile \"bench\" (at most 12 V).\n"
                                         "Send it to the board anyway?");
    QTest::newRow("inside") << "12" << QMessageBox::No << "" << true;
    QTest::newRow("above, refused") << "14" << QMessageBox::No << above << false;
    QTest::newRow("above, confirmed") << "14" << QMessageBox::Yes << above << true;
    QTest::newRow("below") << "-3" << QMessageBox::No
                           << "Von -3 V is below the limit of profile \"bench\" (at least 0 V).\n"
                              "Send it to the board anyway?"
                           << false;
}

void TestWindowTrust::profileLimits()
{
    QFETCH(QString, von);
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(QString, question);
    QFETCH(bool, sent);

    writeProfile(QStringLiteral("bench"),
                 QStringLiteral("[values]\nlineEdit_vdd=2\nlineEdit_von=5\nlineEdit_fps=30\n"
                                "[limits]\nlineEdit_von.max=12\nlineEdit_von.min=0\n"));
    Kelvane w;
    // The board is opened before the profile is chosen, so that the check for an empty write list
    // covers the loading of a profile with a board that could take a packet.
    QVERIFY(openBoard(w));
    chooseProfile(w, QStringLiteral("bench"));
    QCOMPARE(edit(w, "lineEdit_vdd")->text(), QStringLiteral("2"));
    QCOMPARE(edit(w, "lineEdit_fps")->text(), QStringLiteral("30"));
    QVERIFY(m_backend->writes().empty()); // loading sends nothing
    edit(w, "lineEdit_von")->setText(von);

    // Must be in place before the click, because the boxes open and are answered while click() is
    // still running.
    DialogAnswerer boxes(answer);
    button(w, "sendButton")->click();
    QList<QString> texts = boxes.texts();
    if (question.isEmpty()) {
        QCOMPARE(texts, QStringList({"Settings success!"}));
    } else {
        // Just the first box is compared. After a Yes the sending goes on and may report in a box
        // of its own.
        QCOMPARE(texts.first(), question);
        QCOMPARE(boxes.seen.first().buttons, QMessageBox::Yes | QMessageBox::No);
        // With no default button set, the operator has to choose between Yes and No.
        QVERIFY(!boxes.seen.first().hasDefaultButton);
    }
    QCOMPARE(!m_backend->writes().empty(), sent);
    if (!sent)
        QVERIFY(w.findChild<StatusLine *>()->notice().startsWith(QLatin1String("Nothing sent: Von")));
}

void TestWindowTrust::profileFiles()
{
    Kelvane w;
    edit(w, "lineEdit_vdd")->setText(QStringLiteral("3"));
    edit(w, "lineEdit_von")->setText(QStringLiteral("11"));
    {
        // A name that would leave the folder is refused; the next one is taken.
        DialogAnswerer refused(QStringLiteral("x/../up"));
        trigger(w, "action_profileSaveAs");
        // Two dialogs: the one that asks for the name, and the box that refuses it. Had the name
        // been accepted, the second would not have this text.
        QCOMPARE(refused.seen.size(), 2);
        QVERIFY(refused.seen[1].text.startsWith(QLatin1String("A profile name holds only")));
    }
    QVERIFY(!QFile::exists(QStringLiteral("../up.profile.ini")));
    {
        DialogAnswerer name(QStringLiteral("day shift"));
        trigger(w, "action_profileSaveAs");
    }
    // Read back from disk through a separate QSettings, so the check covers the file and its
    // [values] group and not merely what the window shows.
    QSettings saved(QStringLiteral("day shift.profile.ini"), QSettings::IniFormat);
    QCOMPARE(saved.value(QStringLiteral("values/lineEdit_vdd")).toString(), QStringLiteral("3"));
    QCOMPARE(saved.value(QStringLiteral("values/lineEdit_von")).toString(), QStringLiteral("11"));
    auto *box = child<QComboBox>(w, "comboBox_profile");
    QCOMPARE(box->currentText(), QStringLiteral("day shift"));

    {
        DialogAnswerer name(QStringLiteral("night"));
        trigger(w, "action_profileRename");
    }
    // A rename moves the file: the old name has to be gone, the new one present, and the renamed
    // profile still selected.
    QVERIFY(!QFile::exists(QStringLiteral("day shift.profile.ini")));
    QVERIFY(QFile::exists(QStringLiteral("night.profile.ini")));
    QCOMPARE(box->currentText(), QStringLiteral("night"));
    {
        // First No, then Yes, on the same profile. The file must survive the first round,
        // otherwise the second would have nothing to delete.
        DialogAnswerer no(QMessageBox::No);
        trigger(w, "action_profileDelete");
    }
    QVERIFY(QFile::exists(QStringLiteral("night.profile.ini")));
    {
        DialogAnswerer yes(QMessageBox::Yes);
        trigger(w, "action_profileDelete");
        // The first 24 characters run up to and including the opening bracket. What follows in the
        // brackets is left out of the comparison.
        QCOMPARE(yes.seen.first().text.left(24), QStringLiteral("Delete profile \"night\" ("));
    }
    QVERIFY(!QFile::exists(QStringLiteral("night.profile.ini")));
    // One entry is left, the one at index 0 that stands for no profile.
    QCOMPARE(box->count(), 1);
    // The fields stay; ./config.ini keeps its own keys and no profile's.
    QCOMPARE(edit(w, "lineEdit_vdd")->text(), QStringLiteral("3"));
}

// The profile has a usable Vdd of 9 beside a limit that cannot be read. It must be refused as a
// whole: if values were applied before the limits were checked, Vdd would read 9 here instead of
// the 1 set beforehand. The selection also goes back to index 0, so the list does not name a
// profile that was not loaded.
void TestWindowTrust::badProfileKeepsTheFields()
{
    writeProfile(QStringLiteral("broken"),
                 QStringLiteral("[values]\nlineEdit_vdd=9\n[limits]\nlineEdit_von.max=twelve\n"));
    Kelvane w;
    edit(w, "lineEdit_vdd")->setText(QStringLiteral("1"));
    DialogAnswerer boxes;
    chooseProfile(w, QStringLiteral("broken"));
    QCOMPARE(boxes.texts(), QStringList({"Profile \"broken\": a limit of Von is not a number."}));
    QCOMPARE(edit(w, "lineEdit_vdd")->text(), QStringLiteral("1"));
    QCOMPARE(child<QComboBox>(w, "comboBox_profile")->currentIndex(), 0);
}

// The mark compares the fields with the last values the board took. It starts with nothing sent,
// turns to "applied" with the time after a good write, and lists the differing fields by name once
// they are edited.
void TestWindowTrust::appliedMark()
{
    Kelvane w;
    auto *mark = child<QLabel>(w, "label_applied");
    QCOMPARE(mark->text(), QStringLiteral("not sent yet"));
    QVERIFY(openBoard(w));
    edit(w, "lineEdit_vdd")->setText(QStringLiteral("2"));
    {
        DialogAnswerer boxes;
        button(w, "sendButton")->click();
    }
    QVERIFY(mark->text().startsWith(QLatin1String("applied ")));
    // "applied " is 8 characters long, so mid(8) leaves the time alone, as in "12:34:56".
    QVERIFY(QTime::fromString(mark->text().mid(8), QStringLiteral("HH:mm:ss")).isValid());

    QLineEdit *vdd = edit(w, "lineEdit_vdd");
    vdd->setText(QStringLiteral("3"));
    edit(w, "lineEdit_fps")->setText(QStringLiteral("30"));
    QCOMPARE(mark->text(), QStringLiteral("unsent: Vdd, FPS"));
    QVERIFY(!vdd->styleSheet().isEmpty());
    // A field that still equals what was sent keeps its plain look.
    QVERIFY(edit(w, "lineEdit_vss")->styleSheet().isEmpty());
    // Back to what the board has: clean again.
    vdd->setText(QStringLiteral("2"));
    // FPS was not touched before the sending, so 60 is the value that went out with it. Putting
    // both fields back clears the mark without another write, since the comparison is by value and
    // not by whether an edit took place.
    edit(w, "lineEdit_fps")->setText(QStringLiteral("60"));
    QVERIFY(mark->text().startsWith(QLatin1String("applied ")));
    QVERIFY(vdd->styleSheet().isEmpty());

    // A write the board did not take applies nothing.
    vdd->setText(QStringLiteral("4"));
    // One write fails. The values last applied must then stay as they were, with Vdd at 2, so the
    // 4 in the field still counts as unsent.
    m_backend->failWrites(FT_IO_ERROR, 1);
    {
        DialogAnswerer boxes;
        button(w, "sendButton")->click();
    }
    QCOMPARE(mark->text(), QStringLiteral("unsent: Vdd"));
}

// Without a password set, the key for the hidden controls must lead to an explanation and not to a
// prompt that no entry could satisfy. Five presses in a row show that this does not change with
// repetition.
void TestWindowTrust::noAdministratorPassword()
{
    QVERIFY(!AdminPassword::isSet());
    // Starts from a throttle with no failures on record, so the zero checked at the end belongs to
    // the presses below.
    AdminThrottle().recordSuccess();
    Kelvane w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    for (int press = 0; press < 5; ++press) {
        // A text is ready in case a prompt appears. It would then be answered instead of blocking
        // the test, and the count and kind of the dialogs would give it away.
        DialogAnswerer answers(QStringLiteral("482913"));
        QTest::keyClick(&w, Qt::Key_L, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(answers.seen.size(), 1);
        QCOMPARE(answers.seen[0].kind, QStringLiteral("box"));
        QCOMPARE(answers.seen[0].title, QStringLiteral("Attention"));
        QCOMPARE(answers.seen[0].text, QString::fromLatin1(AdminThrottleText::kNoPassword));
        QVERIFY(answers.seen[0].text.contains(QLatin1String("vexora-admin-password")));
    }
    // isHidden() tells whether the widget itself was hidden, whatever the state of its parents, so
    // it is a stricter check than the absence of isVisible().
    QVERIFY(child<QWidget>(w, "widget_39")->isHidden());
    // Nothing counted toward the wait.
    QCOMPARE(AdminThrottle().failures(), 0);
}

// Starting from level 64, the arrows step by 1, the page keys by 16 (64 + 16 = 80, 64 - 16 = 48),
// and Home and End go to the ends 0 and 255. The same six keys are tried with the focus on three
// widgets that would otherwise use some of them themselves.
void TestWindowTrust::patternPanelKeys_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("level");

    for (const char *focus : {"listWidget_patterns", "lineEdit_pattern", "pushButton_pattern"}) {
        const QByteArray f(focus);
        QTest::newRow(f + " Up") << focus << int(Qt::Key_Up) << 65;
        QTest::newRow(f + " Down") << focus << int(Qt::Key_Down) << 63;
        QTest::newRow(f + " PgUp") << focus << int(Qt::Key_PageUp) << 80;
        QTest::newRow(f + " PgDn") << focus << int(Qt::Key_PageDown) << 48;
        QTest::newRow(f + " Home") << focus << int(Qt::Key_Home) << 0;
        QTest::newRow(f + " End") << focus << int(Qt::Key_End) << 255;
    }
    // The sweep's numbers keep their own arrows.
    QTest::newRow("sweep from Up") << "spinBox_sweepFrom" << int(Qt::Key_Up) << 64;
}

// On a live panel the key changes the level only: the list's entry (the pattern type) stays.
void TestWindowTrust::patternPanelKeys()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, level);

    // The temporary QSettings writes the file when it is destroyed at the end of this statement,
    // so the window created next already finds the pattern.
    QSettings(QStringLiteral("./config.ini"), QSettings::IniFormat).setValue("lineEdit_pattern", "gray:64");
    Kelvane w;
    QVERIFY(openBoard(w));
    PatternPanel *p = panel(w);
    // The focus set further down takes effect in an active window, so the panel has to be active
    // first.
    QVERIFY(QTest::qWaitForWindowActive(p));
    button(*p, "pushButton_pattern")->click();
    QCOMPARE(writes().last(), stillFrame("gray:64"));
    auto *list = child<QListWidget>(*p, "listWidget_patterns");
    // Remembered because the list would by itself answer Up or Down by moving to another entry,
    // which would change the kind of pattern.
    const int row = list->currentRow();
    QWidget *target = child<QWidget>(*p, focus.toLatin1().constData());
    target->setFocus();
    QTest::keyClick(target, Qt::Key(key));
    QCOMPARE(p->current().kind, Patterns::Kind::Gray);
    QCOMPARE(p->current().level, level);
    QCOMPARE(list->currentRow(), row);
    // The new frame follows the key with a delay, so it is waited for. In the sweep row the level
    // stays at 64 and there is no new frame to wait for.
    if (level != 64)
        QTRY_COMPARE(writes().last(), stillFrame(qPrintable(QStringLiteral("gray:%1").arg(level))));
}

// Picks entries from the list after typing a level. From gray:200 to the window form the 200 is
// carried into the level's place, giving window:25:200:0; the checker has no level and takes its
// plain text.
void TestWindowTrust::patternChoiceKeepsTheLevel()
{
    Kelvane w;
    PatternPanel *p = panel(w);
    edit(*p, "lineEdit_pattern")->setText(QStringLiteral("gray:200"));
    QTest::keyClick(edit(*p, "lineEdit_pattern"), Qt::Key_Return);
    auto *list = child<QListWidget>(*p, "listWidget_patterns");
    // Another form with a level keeps it; one without takes its example; gray:G again keeps it.
    const struct
    {
        const char *kind;
        QString expected;
    } picks[] = {{"window", QStringLiteral("window:25:200:0")}, {"checker", QStringLiteral("checker")}};
    for (const auto &pick : picks) {
        // Matched by the start, because an entry may go on after the name of its kind.
        QList<QListWidgetItem *> items = list->findItems(QLatin1String(pick.kind), Qt::MatchStartsWith);
        QVERIFY(!items.isEmpty());
        list->setCurrentItem(items.first());
        QCOMPARE(p->text(), pick.expected);
    }
    edit(*p, "lineEdit_pattern")->setText(QStringLiteral("gray:77"));
    QTest::keyClick(edit(*p, "lineEdit_pattern"), Qt::Key_Return);
    // Row 0 is selected first, then the gray entry. The typed 77 has to survive both steps.
    list->setCurrentRow(0);
    list->setCurrentItem(list->findItems(QStringLiteral("gray"), Qt::MatchStartsWith).first());
    QCOMPARE(p->text(), QStringLiteral("gray:77"));
}

void TestWindowTrust::storedPatternShownAtOpen()
{
    QSettings(QStringLiteral("./config.ini"), QSettings::IniFormat).setValue("lineEdit_pattern", "gray:64");
    {
        // The inner block ends the window's life before the file is read again, so a pattern saved
        // on closing is covered as well.
        Kelvane w;
        w.show();
        PatternPanel *p = panel(w);
        QVERIFY(QTest::qWaitForWindowActive(p));
        // Giving the list the focus must not select an entry in place of the stored pattern.
        child<QListWidget>(*p, "listWidget_patterns")->setFocus();
        QCOMPARE(p->text(), QStringLiteral("gray:64"));
        // The middle of the 360 x 360 image, which has the pattern's level.
        QCOMPARE(qGray(testsupport::previewImage(w).pixel(180, 180)), 64);
    }
    QCOMPARE(
        QSettings(QStringLiteral("./config.ini"), QSettings::IniFormat).value("lineEdit_pattern").toString(),
        QStringLiteral("gray:64"));
}

// Each key presses its button (so it follows the button's enabled state), from the main window
// and from the pattern window, and says itself in the button's tool tip.
void TestWindowTrust::shortcuts()
{
    Kelvane w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // The device list fills some time after the window appears, and Ctrl+O needs a board to open.
    QVERIFY(QTest::qWaitFor([&] { return child<QComboBox>(w, "devicecomboBox")->count() > 0; }, kWaitMs));
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;

    QTest::keyClick(&w, Qt::Key_O, ctrl);
    QCOMPARE(button(w, "openButton")->text(), QStringLiteral("CLOSE"));
    QVERIFY(button(w, "openButton")->toolTip().endsWith(QLatin1String("Key: Ctrl+O")));
    m_backend->clearCalls();
    QTest::keyClick(&w, Qt::Key_1, ctrl);
    QCOMPARE(button(w, "pushButton_brightness")->text(), QStringLiteral("All OFF"));
    QTest::keyClick(&w, Qt::Key_2, ctrl);
    QCOMPARE(button(w, "pushButton_chessboard")->text(), QStringLiteral("Checker OFF"));
    // The two patterns exclude each other: switching the checker on puts the other button back to
    // "All ON".
    QCOMPARE(button(w, "pushButton_brightness")->text(), QStringLiteral("All ON"));
    {
        // "Set" is disabled while a pattern is on: its key does nothing either.
        DialogAnswerer boxes;
        // The patterns switched on above have written frames. They are dropped here so that an
        // empty list means Ctrl+S sent nothing.
        m_backend->clearCalls();
        QTest::keyClick(&w, Qt::Key_S, ctrl);
        QVERIFY(boxes.seen.isEmpty());
        QVERIFY(m_backend->writes().empty());
    }
    // Switching the checker off enables "Set" again, which the next block relies on.
    QTest::keyClick(&w, Qt::Key_2, ctrl);
    QCOMPARE(button(w, "pushButton_chessboard")->text(), QStringLiteral("Checker ON"));
    {
        DialogAnswerer boxes;
        edit(w, "lineEdit_vdd")->setFocus();
        // Sent to a focused field, to show that the field does not swallow the shortcut.
        QTest::keyClick(edit(w, "lineEdit_vdd"), Qt::Key_S, ctrl);
        QCOMPARE(boxes.texts(), QStringList({"Settings success!"}));
    }
    // Keys reach an active window only; a closed box does not always hand the activation back.
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    {
        DialogAnswerer boxes;
        QTest::keyClick(&w, Qt::Key_R, ctrl);
        QCOMPARE(boxes.texts(), QStringList({"No File"}));
    }

    // Next and previous pattern, from the pattern window.
    PatternPanel *p = panel(w);
    QVERIFY(QTest::qWaitForWindowActive(p));
    auto *list = child<QListWidget>(*p, "listWidget_patterns");
    // The test does not assume which entry is current at the start; the steps below are relative
    // to it.
    const int row = list->currentRow();
    QTest::keyClick(p, Qt::Key_PageDown, ctrl);
    QCOMPARE(list->currentRow(), (row + 1) % list->count());
    QTest::keyClick(p, Qt::Key_PageUp, ctrl);
    QTest::keyClick(p, Qt::Key_PageUp, ctrl);
    // One step forward and two back end one before the start. With 10 entries and row 0 the path
    // is 1, 0, 9. The count is added before the remainder because in C++ (0 - 1) % 10 is -1, not
    // 9.
    QCOMPARE(list->currentRow(), (row - 1 + list->count()) % list->count());
    // Closes the board from the pattern window, so the main window's keys work there too.
    QTest::keyClick(p, Qt::Key_O, ctrl);
    QCOMPARE(button(w, "openButton")->text(), QStringLiteral("OPEN"));
}

// The rows pin the order of choice and a gap of 8 pixels. Below a 572 high window the place starts
// at 580 and has 1040 - 580 = 460 left, less than the wanted 560 but above the minimum of 360, so
// it is taken and the height shrinks. If the room below is under the minimum, the right side is
// tried, then the left.
void TestWindowTrust::placement_data()
{
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("placed");

    const QSize panel(760, 560);
    const QRect fullHd(0, 0, 1920, 1040);
    const QRect hd(0, 0, 1280, 690);
    QTest::newRow("1920: below") << QRect(0, 0, 1004, 572) << panel << fullHd << QRect(0, 580, 760, 460);
    QTest::newRow("1920: right") << QRect(0, 400, 1004, 572) << panel << fullHd << QRect(1012, 400, 760, 560);
    QTest::newRow("1920: left") << QRect(1100, 400, 800, 572) << panel << fullHd << QRect(332, 400, 760, 560);
    // Below there are 690 - 580 = 110 pixels and at the right 1280 - 1012 = 268, both under the
    // minimum of 520 x 360, so the window goes to the main window's own top left corner.
    QTest::newRow("1280: no side, over the preview")
        << QRect(0, 0, 1004, 572) << panel << hd << QRect(0, 0, 760, 560);
    QTest::newRow("1280: no side, main at the right")
        << QRect(276, 0, 1004, 572) << panel << hd << QRect(276, 0, 760, 560);
    // The room at the right is 1280 - 708 = 572, above the minimum of 520, so the width shrinks
    // from 760 to 572 instead of the window covering the main one.
    QTest::newRow("1280: shrunk to the right")
        << QRect(0, 0, 700, 572) << panel << hd << QRect(708, 0, 572, 560);
    QTest::newRow("1280: below") << QRect(0, 0, 1004, 300) << panel << hd << QRect(0, 308, 760, 382);
    // Below, 690 - 408 = 282 is too little. At the right the full width fits, but a height of 900
    // is cut to the screen's 690 and the top moves up from wherever it was to stay on it.
    QTest::newRow("taller than the screen")
        << QRect(0, 0, 400, 400) << QSize(760, 900) << hd << QRect(408, 0, 760, 690);
}

void TestWindowTrust::placement()
{
    QFETCH(QRect, main);
    QFETCH(QSize, size);
    QFETCH(QRect, screen);
    QFETCH(QRect, placed);
    const QRect got = WindowPlacement::beside(main, size, QSize(520, 360), screen);
    QCOMPARE(got, placed);
    QVERIFY(screen.contains(got));
}

// With no side of the main window free, the preview stays in sight where the screen allows.
void TestWindowTrust::placementBesideThePreview_data()
{
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QRect>("preview");
    QTest::addColumn<QList<QRect>>("taken");
    QTest::addColumn<QRect>("placed");

    const QRect main(0, 0, 1004, 572);
    const QRect preview(8, 38, 488, 500);
    // The preview ends at 8 + 488 = 496, so with the gap the window starts at 504 and ends at
    // 1264, inside the 1280 of the screen.
    QTest::newRow("right of the preview") << main << preview << QList<QRect>{} << QRect(504, 0, 760, 560);
    // The preview ends at 708, which leaves 1280 - 716 = 564 pixels: less than 760, yet enough for
    // the minimum of 520.
    QTest::newRow("shrunk to the room") << main << QRect(8, 38, 700, 500) << QList<QRect>{}
                                        << QRect(716, 0, 564, 560);
    // The place is already occupied by another window. Covering that one is accepted, as the
    // preview ranks higher.
    QTest::newRow("over another of the tool's windows rather than the preview")
        << main << preview << QList<QRect>{QRect(504, 0, 760, 560)} << QRect(504, 0, 760, 560);
    // At the right of the preview 1280 - 780 = 500 pixels remain and at its left 276, both below
    // 520. The result is then the same as without a preview.
    QTest::newRow("no room beside it either: over it")
        << QRect(276, 0, 1004, 572) << QRect(284, 38, 488, 500) << QList<QRect>{} << QRect(276, 0, 760, 560);
}

void TestWindowTrust::placementBesideThePreview()
{
    QFETCH(QRect, main);
    QFETCH(QRect, preview);
    QFETCH(QList<QRect>, taken);
    QFETCH(QRect, placed);
    const QRect screen(0, 0, 1280, 690);
    const QRect got = WindowPlacement::beside(main, QSize(760, 560), QSize(520, 360), screen, taken, preview);
    QCOMPARE(got, placed);
    QVERIFY(screen.contains(got));
}

// The pattern window opens where the placement puts it, not on top of the main window.
void TestWindowTrust::patternWindowBesideTheMain()
{
    Kelvane w;
    w.move(0, 0);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *p = w.findChild<PatternPanel *>();
    // Worked out before the panel is opened, from the size it has at that moment, because opening
    // may shrink it.
    const QRect expected = WindowPlacement::beside(w.frameGeometry(), p->size(), p->minimumSizeHint(),
                                                   w.screen()->availableGeometry());
    QCOMPARE(panel(w), p);
    QVERIFY(QTest::qWaitForWindowExposed(p));
    // The placement is of the whole frame, the window manager's border included.
    QCOMPARE(p->frameGeometry(), expected);
}

// The status line names what is on the panel and the checksum the emulator prints for its frame.
void TestWindowTrust::statusLineNamesThePanel()
{
    Kelvane w;
    QVERIFY(openBoard(w));
    PatternPanel *p = panel(w);
    showPattern(w, "gray:64");
    button(*p, "pushButton_pattern")->click();
    // The checksum is computed here from a freshly rendered pattern, so the status line is held
    // against the frame and not against its own figure. It is printed as 8 hexadecimal digits with
    // leading zeros.
    const quint32 crc =
        Patterns::frameChecksum(Patterns::render(*Patterns::parse(QStringLiteral("gray:64")).pattern));
    auto *line = w.findChild<StatusLine *>();
    QTRY_VERIFY2(line->text().contains(
                     QStringLiteral("Panel: pattern gray:64, crc32 %1").arg(crc, 8, 16, QLatin1Char('0'))),
                 qPrintable(line->text()));
}

void TestWindowTrust::wideWindowKeepsControlWidths()
{
    Kelvane w;
    // A large window, where controls stretched over the full width would take the room from the
    // preview.
    w.resize(1920, 1040);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(child<QWidget>(w, "widget")->width() <= Kelvane::kControlsMaxWidth);
    QVERIFY(button(w, "sendButton")->width() <= Kelvane::kControlsMaxWidth / 2);
    // The preview takes the rest, and shows the panel at twice its size there.
    showPattern(w, "checker:1");
    auto *preview = child<PanelPreview>(w, "panelPreview");
    preview->grab();
    // Scale 2 needs 720 pixels on the shorter side. Scale 3 would need 1080, more than the
    // window's height of 1040.
    QCOMPARE(preview->scale(), 2);
}

void TestWindowTrust::systemMoves_data()
{
    QTest::addColumn<QPoint>("press"); // from the window's top left; negative: from its right/bottom
    QTest::addColumn<bool>("taken");   // what the window system answers
    QTest::addColumn<int>("calls");
    QTest::addColumn<int>("edges");
    QTest::addColumn<bool>("arithmeticMove");

    // With a title bar of 30 and a margin of 3, y = 12 is in the title band but clear of the top
    // edge. A move is recorded with edges 0, a resize with the edges it pulls.
    QTest::newRow("title band: system move") << QPoint(300, 12) << true << 1 << 0 << false;
    QTest::newRow("right edge: system resize") << QPoint(-1, 200) << true << 1 << int(Qt::RightEdge) << false;
    QTest::newRow("bottom right corner")
        << QPoint(-1, -1) << true << 1 << int(Qt::RightEdge | Qt::BottomEdge) << false;
    QTest::newRow("body: nothing") << QPoint(300, 200) << true << 0 << 0 << false;
    // The request is made once and turned down, after which the helper has to move the window by
    // its own calculation.
    QTest::newRow("refused: the arithmetic moves") << QPoint(300, 12) << false << 1 << 0 << true;
}

// As main() attaches the helper; on Wayland the press goes to the compositor.
void TestWindowTrust::systemMoves()
{
    QFETCH(QPoint, press);
    QFETCH(bool, taken);
    QFETCH(int, calls);
    QFETCH(int, edges);
    QFETCH(bool, arithmeticMove);

    Kelvane w;
    // Set before show(), while the native window does not exist yet.
    w.setWindowFlags(Qt::FramelessWindowHint);
    auto *helper = new FramelessHelper(&w);
    helper->attachTo(&w);
    helper->setTitleBarHeight(30);
    helper->setResizeMargin(3);
    w.move(50, 50);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QList<int> seen;
    FramelessHelper::setSystemMoves(FramelessHelper::SystemMoves::Always);
    // Stands in for the window system: it notes the edges asked for and gives the row's answer.
    // The comparison is with this window's handle, so a request for another one is refused and not
    // counted.
    FramelessHelper::setSystemMove([&](QWindow *window, Qt::Edges e) {
        if (window != w.windowHandle())
            return false;
        seen << int(e);
        return taken;
    });
    // Turns negative coordinates into distances from the far side: -1 becomes width - 1, the last
    // column, which lies within the resize margin of 3.
    const QPoint local(press.x() < 0 ? w.width() + press.x() : press.x(),
                       press.y() < 0 ? w.height() + press.y() : press.y());
    const QPoint start = w.pos();
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        // The global position is taken from the window's place at the time of sending, as the
        // helper may work out its move from it.
        QMouseEvent event(type, at, at, w.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&w, &event);
    };
    send(QEvent::MouseButtonPress, local, Qt::LeftButton);
    send(QEvent::MouseMove, local + QPoint(-20, 20), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, local + QPoint(-20, 20), Qt::NoButton);
    // Both settings are static and the function holds references to locals of this test. They are
    // reset before the first check, since a failing QCOMPARE returns at once and would leave them
    // in force for later windows.
    FramelessHelper::setSystemMove({});
    FramelessHelper::setSystemMoves(FramelessHelper::SystemMoves::Auto);

    QCOMPARE(seen.size(), calls);
    if (calls)
        QCOMPARE(seen.first(), edges);
    // The window may have moved by itself in the refused row alone. When the system took the
    // request, or none was made, it must still be where it started.
    QCOMPARE(w.pos() != start, arithmeticMove);
}

// Supplies main() with a QApplication, which widgets need. The moc file is included below because
// the class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(TestWindowTrust)
#include "tst_window_trust.moc"
