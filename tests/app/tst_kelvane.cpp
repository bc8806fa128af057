/*
 * Drives the main window through its named child widgets, with a scripted backend standing in for
 * the D2XX library and files in the board folder standing in for boards plugged and unplugged.
 * Each test lists its devices in the backend, builds a window, waits for a refresh, presses
 * buttons, then compares the recorded calls, the bytes written and the dialogs answered. Where the
 * log matters, the window sits in an inner scope, so that its teardown lines are in the log before
 * it is read. The command line is tested on the program itself, run as a separate process.
 */
#include "kelvane.h"

#include "board_folder.h"
#include "dialog_answerer.h"
#include "folders.h"
#include "log_file.h"
#include "log_manager.h"
#include "port_manager.h"
#include "scripted_board.h"
#include "status_line.h"
#include "widgets.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaMethod>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(d2xx::OpenRefusal)

using testsupport::callCount;
using testsupport::child;
using testsupport::DialogAnswerer;
using testsupport::logMessages;

namespace {

// Sent once as the last step of an open and once more just before a close, so the same four bytes
// are expected at both ends of a session.
const std::vector<std::uint8_t> kMark{0xFF, 0xFE, 0x0D, 0x0A};
// The log writes sent bytes as upper-case hex without separators, so this text must change
// together with kMark.
const QString kMarkLog = QStringLiteral("发送数据 = FFFE0D0A");

// Lists the backend's calls in order but leaves out the device listing. Refreshes run on a timer
// and could land between any two calls, which would upset the exact sequences compared below;
// waitForRefresh() counts them instead.
QStringList callNames(const d2xx::ScriptedBackend &backend)
{
    QStringList names;
    for (const auto &call : backend.calls())
        if (call.function != "FT_CreateDeviceInfoList")
            names << QString::fromStdString(call.function);
    return names;
}

// A device change as the Linux watcher sees it: an entry appearing in or leaving the board folder.
void plugEntry(const QString &name)
{
    // Only the name matters: opening for writing creates an empty file, and the destructor closes
    // it. A failed QVERIFY returns from this helper alone, so the calling test runs on with the
    // failure recorded.
    QFile entry(d2xx::boardFolder() + QLatin1Char('/') + name);
    QVERIFY(entry.open(QIODevice::WriteOnly));
}
void unplugEntry(const QString &name)
{
    // QFile::remove() is false for a missing file, so every unplug needs an earlier plugEntry()
    // with the same name.
    QVERIFY(QFile::remove(d2xx::boardFolder() + QLatin1Char('/') + name));
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with init() and cleanup() around
// each one and around each data row.
class TestKelvane : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void constructionAndTeardown();
    void firstRefreshAfterDelay();
    void burstOfChangesGivesOneRefresh();
    void openAndCloseSendTheMark();
    void refusedOpens_data();
    void refusedOpens();
    void unplugWhileOpenClosesTheBoard();
    void exitWhileOpen_data();
    void exitWhileOpen();
    void statusLine();
    void statusLineStreamPart_data();
    void statusLineStreamPart();
    void exitQuestion();
    void titleBarButtons();
    void voltageHelpDialog();
    void commandLine_data();
    void commandLine();

  private:
    // Waits for the first refresh of a fresh window.
    bool waitForRefresh(int count = 1)
    {
        // The count is a total over the recorded calls, not a number of further refreshes. After
        // one refresh a test waits for 2; after clearCalls() it starts again from 1. The wait
        // gives up after 10 seconds.
        return QTest::qWaitFor([&] { return callCount(*m_backend, "FT_CreateDeviceInfoList") >= count; },
                               10000);
    }

    // Lives as long as the test object, so the board folder is shared by all tests and an entry
    // left behind would still be there for the next one. The work folder, in contrast, is entered
    // and left around each test.
    testsupport::RuntimeFolder m_runtime;
    testsupport::WorkFolder m_work;
    std::shared_ptr<d2xx::ScriptedBackend> m_backend;
};

void TestKelvane::initTestCase()
{
    // The board folder lives under the runtime folder; keep it away from the operator's.
    QVERIFY(m_runtime.install());
}

void TestKelvane::init()
{
    QVERIFY(m_work.enter());
    // Must come before the test builds its window, because the window's calls are to be recorded
    // by this backend.
    m_backend = testsupport::installScriptedBackend();
}

void TestKelvane::cleanup()
{
    m_work.leave();
}

void TestKelvane::constructionAndTeardown()
{
    // Both managers belong to the window's lifetime: absent before it, present while it lives, and
    // absent again once the scope below has ended.
    QVERIFY(!LogManager::instance());
    QVERIFY(!PortManager::instance());
    {
        Kelvane w;
        QVERIFY(LogManager::instance());
        QVERIFY(PortManager::instance());

        QCOMPARE(w.metaObject()->className(), "Kelvane");
        // The cast by name has to give the address of the filter base, which can differ from the
        // window's own address under multiple inheritance. Casting to the base before void* yields
        // that adjusted address.
        QCOMPARE(w.qt_metacast("QAbstractNativeEventFilter"),
                 static_cast<void *>(static_cast<QAbstractNativeEventFilter *>(&w)));
        // The order counts as well as the names: entry i is compared with the i-th method the
        // class itself declares. Adding, moving or removing a slot, signal or invokable method
        // means changing this list too.
        const char *expectedSlots[] = {"FindVideo_click()",
                                       "StartVideo_click()",
                                       "Open_CLose_click()",
                                       "handleMaxSizeButtonClick()",
                                       "handle_VoltageD_button_click()",
                                       "handleCloseButtonClick()",
                                       "handleMiniSizeButtonClick()",
                                       "FindJPG_click()",
                                       "handleFrame(QImage)",
                                       "changeVideoState()",
                                       "sendValue2Device()",
                                       "fullbrightness()",
                                       "Chessboard()"};
        const QMetaObject *meta = w.metaObject();
        // methodCount() includes the inherited methods and methodOffset() is where the class's own
        // begin, so the difference must be the 13 names above.
        QCOMPARE(meta->methodCount() - meta->methodOffset(), int(std::size(expectedSlots)));
        for (int i = 0; i < int(std::size(expectedSlots)); ++i) {
            const QMetaMethod m = meta->method(meta->methodOffset() + i);
            QCOMPARE(m.methodSignature(), QByteArray(expectedSlots[i]));
            QCOMPARE(m.methodType(), QMetaMethod::Slot);
            QCOMPARE(m.access(), QMetaMethod::Public);
        }

        // The window has not been shown, so isVisible() would be false for every child and prove
        // nothing. isHidden() tells whether the widget itself was hidden explicitly.
        QVERIFY(child<QWidget>(w, "gamma")->isHidden());
        QVERIFY(child<QWidget>(w, "widget_39")->isHidden());
        // The preview area holds the panel's image, empty until something is chosen.
        QCOMPARE(child<QWidget>(w, "panelPreview")->parentWidget(), child<QLabel>(w, "videoShowlabel"));
        QVERIFY(testsupport::previewImage(w).isNull());

        // Three rules, each one validator shared by its fields and owned by the window.
        const struct
        {
            // Each row names a field, its exact pattern and a field whose validator must be the
            // same object; the first field of a group names itself. Under the vdd pattern "-9.75"
            // and "10" pass while "10.5" does not; under the fps pattern "59" and "60" pass while
            // "61" does not.
            const char *field;
            const char *pattern;
            const char *sharesWith;
        } rules[] = {
            {"lineEdit_vdd", "^(-?(10|[0-9](\\.[0-9]*)?))$", "lineEdit_vdd"},
            {"lineEdit_vss", "^(-?(10|[0-9](\\.[0-9]*)?))$", "lineEdit_vdd"},
            {"lineEdit_grvh", "^(-?(10|[0-9](\\.[0-9]*)?))$", "lineEdit_vdd"},
            {"lineEdit_grvl", "^(-?(10|[0-9](\\.[0-9]*)?))$", "lineEdit_vdd"},
            {"lineEdit_von", "^-?(15|([0-1]?[0-9](\\.[0-9]*)?))$", "lineEdit_von"},
            {"lineEdit_voff", "^-?(15|([0-1]?[0-9](\\.[0-9]*)?))$", "lineEdit_von"},
            {"lineEdit_fps", "^(60|[0-5]?[0-9])$", "lineEdit_fps"},
        };
        for (const auto &rule : rules) {
            auto *v = qobject_cast<const QRegularExpressionValidator *>(
                child<QLineEdit>(w, rule.field)->validator());
            // The cast gives null for a missing validator or one of another type, and the message
            // then names the field, since the loop alone would not tell which row failed.
            QVERIFY2(v, rule.field);
            QCOMPARE(v->regularExpression().pattern(), QString::fromLatin1(rule.pattern));
            QCOMPARE(v->regularExpression().patternOptions(), QRegularExpression::NoPatternOption);
            QCOMPARE(v->parent(), &w);
            // Compares pointers, not patterns: two equal but separate validators would fail here.
            QCOMPARE(v, child<QLineEdit>(w, rule.sharesWith)->validator());
        }
        QVERIFY(child<QLineEdit>(w, "lineEdit_vdd")->validator() !=
                child<QLineEdit>(w, "lineEdit_von")->validator());
    }
    QVERIFY(!LogManager::instance());
    QVERIFY(!PortManager::instance());
    // The log opens first and ends last, so the port manager's start and end lines both fall
    // inside it. Swapping the creation or teardown of the two would change this order.
    QCOMPARE(logMessages(), QStringList({"日志线程开启", "串口初始化", "串口销毁", "日志线程结束"}));
}

void TestKelvane::firstRefreshAfterDelay()
{
    // The devices exist before the window does, yet the list stays empty until the delayed refresh
    // has run.
    m_backend->addDevice("A1");
    m_backend->addDevice("B2");
    Kelvane w;
    auto *list = child<QComboBox>(w, "devicecomboBox");

    // Before the first refresh the list is empty, so "OPEN" finds nothing.
    {
        // The answerer has to be in place before the click, because the box is opened and answered
        // while click() is still running.
        DialogAnswerer box(QMessageBox::Ok);
        child<QPushButton>(w, "openButton")->click();
        QCOMPARE(box.seen.size(), 1);
        QCOMPARE(box.seen[0].title, QStringLiteral("error"));
        QCOMPARE(box.seen[0].text, QStringLiteral("No Device"));
        QCOMPARE(box.seen[0].icon, QMessageBox::Critical);
        QCOMPARE(box.seen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    // With nothing to choose, the press ends at the message: no open was even tried.
    QCOMPARE(callNames(*m_backend), QStringList());

    QVERIFY(waitForRefresh());
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->itemText(0), QStringLiteral("A1"));
    QCOMPARE(list->itemText(1), QStringLiteral("B2"));
    QCOMPARE(list->currentText(), QStringLiteral("A1"));
}

void TestKelvane::burstOfChangesGivesOneRefresh()
{
    // Created before the window so that the burst below can contain a removal as well as arrivals.
    plugEntry(QStringLiteral("OLD"));
    m_backend->addDevice("A1");
    m_backend->addDevice("B2");
    Kelvane w;
    auto *list = child<QComboBox>(w, "devicecomboBox");
    QVERIFY(waitForRefresh());
    // Picks the second entry on purpose. A refill that fell back to the first one would show "A1",
    // and the check at the end would catch it.
    list->setCurrentIndex(1);

    // A removal says so on the debug output; an arrival says nothing.
    QTest::ignoreMessage(QtDebugMsg, "device remove");
    // The backend learns of the device before the folder changes, so whichever event leads to the
    // refresh, the listing already holds C3.
    m_backend->addDevice("C3");
    plugEntry(QStringLiteral("N1"));
    // The pauses run the event loop, so the changes arrive as separate events rather than being
    // taken in one go, and still have to share one refresh.
    QTest::qWait(50);
    plugEntry(QStringLiteral("N2"));
    QTest::qWait(50);
    unplugEntry(QStringLiteral("OLD"));

    // Two in total: the window's first refresh and the one for the whole burst.
    QVERIFY(waitForRefresh(2));
    // Every event of the burst has been taken and none is pending: it gave exactly one refresh.
    QCoreApplication::processEvents();
    // Without this the count below could be right merely because a second refresh had not fired
    // yet.
    QVERIFY(!w.refreshTimer().isActive());
    QCOMPARE(callCount(*m_backend, "FT_CreateDeviceInfoList"), 2);
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->itemText(2), QStringLiteral("C3"));
    // The refill keeps the operator's choice.
    QCOMPARE(list->currentText(), QStringLiteral("B2"));

    // The board folder outlives this test, so the entries are taken out again for the ones that
    // follow.
    unplugEntry(QStringLiteral("N1"));
    unplugEntry(QStringLiteral("N2"));
}

void TestKelvane::openAndCloseSendTheMark()
{
    m_backend->addDevice("A1");
    {
        Kelvane w;
        auto *open = child<QPushButton>(w, "openButton");
        QVERIFY(waitForRefresh());
        // Drops the calls made up to here, so that the first call seen below is the one the click
        // caused.
        m_backend->clearCalls();

        // A box that came up unexpectedly would block the click; this one answers it, and the
        // check that nothing was seen then reports it.
        DialogAnswerer noBox(QMessageBox::Ok);
        open->click();
        QCOMPARE(open->text(), QStringLiteral("CLOSE"));
        QStringList calls = callNames(*m_backend);
        // Only the two ends of the sequence are fixed: the open comes first and the single write
        // last. The configuration calls between them may change without breaking this test.
        QCOMPARE(calls.first(), QStringLiteral("FT_OpenEx"));
        QCOMPARE(m_backend->calls().front().serial, std::string("A1"));
        // The mark follows the whole configuration.
        QCOMPARE(calls.last(), QStringLiteral("FT_Write"));
        QCOMPARE(calls.count(QStringLiteral("FT_Write")), 1);
        QCOMPARE(m_backend->writes(), std::vector<std::vector<std::uint8_t>>{kMark});

        m_backend->clearCalls();
        open->click();
        QCOMPARE(open->text(), QStringLiteral("OPEN"));
        // Before the close, while the device is still open.
        QCOMPARE(callNames(*m_backend), QStringList({"FT_Write", "FT_Close"}));
        QCOMPARE(m_backend->writes(), std::vector<std::vector<std::uint8_t>>{kMark});
        QVERIFY(noBox.seen.isEmpty());

        // Closed again: the next press opens, not closes.
        m_backend->clearCalls();
        // A third press proves that the button's action follows the link's state, not just its
        // text; the fourth closes the board again before the window goes.
        open->click();
        QCOMPARE(open->text(), QStringLiteral("CLOSE"));
        QCOMPARE(callNames(*m_backend).first(), QStringLiteral("FT_OpenEx"));
        open->click();
    }
    // Read after the scope has ended, when the log has been finished.
    const QStringList log = logMessages();
    // Finds the first open only. The five lines after it cover one whole cycle: mark and success
    // for the open, mark and success for the close, then the close itself. The second cycle is not
    // looked at.
    const int opened = log.indexOf(QStringLiteral("串口连接配置成功"));
    QVERIFY(opened > 0);
    // Open: mark after the configuration; close: mark, then the close.
    QCOMPARE(log.mid(opened + 1, 5),
             QStringList({kMarkLog, "数据发送成功", kMarkLog, "数据发送成功", "串口关闭"}));
}

void TestKelvane::refusedOpens_data()
{
    // With "listed" false no device is added, so the press stops at the empty list. The other rows
    // share one open status and differ only in the refusal, which decides the advice.
    QTest::addColumn<bool>("listed");
    QTest::addColumn<d2xx::OpenRefusal>("refusal");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("advice"); // what the message goes on to say, after a blank line
    QTest::newRow("empty list") << false << d2xx::OpenRefusal::None << "No Device" << QStringList{};
    QTest::newRow("open status 3") << true << d2xx::OpenRefusal::None << "Device open failed"
                                   << QStringList{};
    QTest::newRow("no access rights") << true << d2xx::OpenRefusal::NoAccess << "Device open failed"
                                      << QStringList{"udev rule", "70-vexora-ftdi.rules"};
    QTest::newRow("EEPROM not in 245 FIFO mode")
        << true << d2xx::OpenRefusal::NotFifo << "Device open failed"
        << QStringList{"ftdi_eeprom", "ftdi-eeprom", "cha_type=FIFO"};
    QTest::newRow("full-speed port") << true << d2xx::OpenRefusal::FullSpeed << "Device open failed"
                                     << QStringList{"USB 2.0 high-speed port"};
}

void TestKelvane::refusedOpens()
{
    QFETCH(bool, listed);
    QFETCH(d2xx::OpenRefusal, refusal);
    QFETCH(QString, message);
    QFETCH(QStringList, advice);
    if (listed) {
        m_backend->addDevice("A1");
        // The status alone gives the bare message; the refusal set next to it is what adds a
        // second paragraph. None leaves the message at one.
        m_backend->setOpenStatus("A1", FT_DEVICE_NOT_OPENED);
        m_backend->setOpenRefusal("A1", refusal);
    }
    Kelvane w;
    auto *open = child<QPushButton>(w, "openButton");
    // Waited for even when no device is listed, so the "No Device" answer comes from a list that
    // was refreshed and found empty, not from one still to be filled.
    QVERIFY(waitForRefresh());

    // Pressing twice shows that a refused open leaves nothing behind that would turn the second
    // press into a close or silence its message.
    for (int press = 0; press < 2; ++press) {
        DialogAnswerer box(QMessageBox::Ok);
        open->click();
        QCOMPARE(box.seen.size(), 1);
        QCOMPARE(box.seen[0].title, QStringLiteral("error"));
        // Splitting at the blank line separates message from advice. A text without one gives a
        // single paragraph, hence the expected 1 or 2 below.
        const QStringList paragraphs = box.seen[0].text.split(QStringLiteral("\n\n"));
        QCOMPARE(paragraphs.first(), message);
        QCOMPARE(paragraphs.size(), advice.isEmpty() ? 1 : 2);
        for (const QString &words : advice)
            QVERIFY2(paragraphs.last().contains(words), qPrintable(paragraphs.last()));
        QCOMPARE(box.seen[0].icon, QMessageBox::Critical);
        QCOMPARE(box.seen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // Nothing changed: still "OPEN", so the next press tries to open again.
        QCOMPARE(open->text(), QStringLiteral("OPEN"));
    }
    QVERIFY(m_backend->writes().empty());
    // One open per press and nothing else: no configuration, no write, and no close for a board
    // that never opened. The empty list gives no calls at all.
    QCOMPARE(callNames(*m_backend), listed ? QStringList({"FT_OpenEx", "FT_OpenEx"}) : QStringList());
}

void TestKelvane::unplugWhileOpenClosesTheBoard()
{
    plugEntry(QStringLiteral("A1"));
    m_backend->addDevice("A1");
    m_backend->addDevice("B2");
    {
        Kelvane w;
        auto *open = child<QPushButton>(w, "openButton");
        auto *list = child<QComboBox>(w, "devicecomboBox");
        QVERIFY(waitForRefresh());
        open->click();
        QCOMPARE(open->text(), QStringLiteral("CLOSE"));

        DialogAnswerer boxes(QMessageBox::Ok);
        QTest::ignoreMessage(QtDebugMsg, "device remove");
        // Also restarts the refresh count, so the wait for 1 below means the refresh that follows
        // the removal.
        m_backend->clearCalls();
        // The device leaves the backend before its entry leaves the folder, so the refresh set off
        // by the entry no longer finds it.
        m_backend->removeDevice("A1");
        unplugEntry(QStringLiteral("A1"));
        QVERIFY(waitForRefresh(1));
        // Closed at once, without a packet to a board that is not there, and said once.
        QTRY_COMPARE(open->text(), QStringLiteral("OPEN"));
        // A write in this list would mean that the normal close, which sends the mark, had been
        // used on a lost board.
        QCOMPARE(callNames(*m_backend), QStringList({"FT_Close"}));
        QCOMPARE(boxes.texts().size(), 1);
        QVERIFY2(boxes.texts().first().startsWith(QStringLiteral("Board A1 was lost.")),
                 qPrintable(boxes.texts().first()));
        QCOMPARE(list->currentText(), QStringLiteral("B2"));

        // Back again: listed, and it opens without a restart.
        m_backend->addDevice("A1");
        plugEntry(QStringLiteral("A1"));
        QVERIFY(waitForRefresh(2));
        // The refill keeps the current choice, now B2, so A1 has to be selected again. It is
        // looked up by text so that its place in the list does not matter.
        list->setCurrentIndex(list->findText(QStringLiteral("A1")));
        open->click();
        QCOMPARE(open->text(), QStringLiteral("CLOSE"));
        // Still the one box from the loss: coming back and opening again say nothing.
        QCOMPARE(boxes.texts().size(), 1);
    }
    const QStringList log = logMessages();
    // One success for the first open and one for the reopening. The check after it confirms that
    // no packet was tried and failed in between.
    QCOMPARE(log.count(QStringLiteral("串口连接配置成功")), 2);
    QVERIFY(!log.contains(QStringLiteral("数据发送失败")));
}

void TestKelvane::exitWhileOpen_data()
{
    QTest::addColumn<bool>("showing");
    QTest::addColumn<QStringList>("calls");
    // An idle board is closed without a packet; a pattern on the panel ends as "CLOSE" ends it.
    QTest::newRow("idle") << false << QStringList({"FT_Close"});
    // Two packets precede the close: the one that ends the output, then the mark, as the byte
    // comparison in the test spells out.
    QTest::newRow("pattern on") << true << QStringList({"FT_Write", "FT_Write", "FT_Close"});
}

void TestKelvane::exitWhileOpen()
{
    QFETCH(bool, showing);
    QFETCH(QStringList, calls);
    m_backend->addDevice("A1");
    {
        Kelvane w;
        QVERIFY(waitForRefresh());
        child<QPushButton>(w, "openButton")->click();
        if (showing)
            child<QPushButton>(w, "pushButton_brightness")->click();
        // Cleared as the last step in the scope, so what remains is what the window's destructor
        // did. "CLOSE" is never pressed here.
        m_backend->clearCalls();
    }
    QCOMPARE(callNames(*m_backend), calls);
    if (showing)
        QCOMPARE(m_backend->writes(), (std::vector<std::vector<std::uint8_t>>{{0xFF, 0xFD, 0x0D, 0x0A},
                                                                              {0xFF, 0xFE, 0x0D, 0x0A}}));
    // The window closes a board it ended output on itself; the port manager closes an idle one.
    const QStringList log = logMessages();
    // The last three lines tell who closed the board. With a pattern on, the close is logged
    // before the port manager's end; for an idle board it comes after that line, from within the
    // manager's teardown.
    QCOMPARE(log.mid(log.size() - 3), showing ? QStringList({"串口关闭", "串口销毁", "日志线程结束"})
                                              : QStringList({"串口销毁", "串口关闭", "日志线程结束"}));
}

// The foot of the window says how the link stands, and that the log file cannot be written.
void TestKelvane::statusLine()
{
    // A disk that is full under the day's log file.
    QVERIFY(QDir().mkpath(LogManager::folderPath()));
    // On Linux /dev/full can be opened, but every write to it fails as if the disk were full. The
    // link takes the name of today's log file and must exist before the window starts logging.
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), LogManager::filePath(QDate::currentDate())));
    plugEntry(QStringLiteral("A1"));
    m_backend->addDevice("A1");
    Kelvane w;
    auto *line = w.findChild<StatusLine *>();
    QVERIFY(line);
    QVERIFY(waitForRefresh());
    // The failure shows up some time after the window is built, so the text is polled. Only its
    // start is compared, because the reason that follows comes from the system.
    QTRY_VERIFY(line->text().startsWith(
        QStringLiteral("Board: closed | Panel: idle | Log file could not be written: ")));

    child<QPushButton>(w, "openButton")->click();
    QVERIFY(line->text().startsWith(QStringLiteral("Board: open A1 | Panel: idle")));
    child<QPushButton>(w, "pushButton_brightness")->click();
    // Polled, unlike the board part above, since the panel part need not have changed by the time
    // click() returns.
    QTRY_VERIFY(line->text().startsWith(QStringLiteral("Board: open A1 | Panel: pattern")));

    DialogAnswerer boxes(QMessageBox::Ok);
    QTest::ignoreMessage(QtDebugMsg, "device remove");
    m_backend->removeDevice("A1");
    unplugEntry(QStringLiteral("A1"));
    QTRY_VERIFY(line->text().startsWith(QStringLiteral("Board: lost A1 | Panel: idle")));
    QCOMPARE(boxes.seen.size(), 1);
    // It fits the window at its smallest.
    w.resize(w.minimumSizeHint());
    // However long the text grows, it must not ask for more width than the window has at its
    // minimum.
    QVERIFY(line->minimumSizeHint().width() <= w.width());
}

void TestKelvane::statusLineStreamPart_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("atOpen");
    QTest::addColumn<QString>("stream");
    // Every row shares these counters; 59.94 is shown with one decimal as 59.9. The rows differ
    // only in what is said of the decoder threads.
    const QString counters = QStringLiteral("59.9 fps delivered, 120 frames sent, 1 failed writes");
    // Zero threads means that the count is unknown, and the whole thread part is left out rather
    // than shown as 0.
    QTest::newRow("a count not the decoder's to say") << 0 << 0 << counters;
    QTest::newRow("the count chosen at the open") << 4 << 4 << counters + ", 4 decoder threads";
    QTest::newRow("one thread") << 1 << 1 << counters + ", 1 decoder thread";
    // The count at the start is added only when it differs from the present one: 4 and 4 give just
    // "4 decoder threads", 9 and 3 give both numbers.
    QTest::newRow("chosen again") << 9 << 3 << counters + ", 9 decoder threads (3 at the start)";
}

void TestKelvane::statusLineStreamPart()
{
    QFETCH(int, threads);
    QFETCH(int, atOpen);
    QFETCH(QString, stream);
    // Built on its own, without window or backend: the text depends on the state passed in and
    // nothing else.
    StatusLine line;
    StatusLine::State state;
    state.board = StatusLine::Board::Open;
    state.serial = QStringLiteral("A1");
    state.panel = StatusLine::Panel::Video;
    state.streaming = true;
    state.framesPerSecond = 59.94;
    state.framesSent = 120;
    state.failedWrites = 1;
    state.decoderThreads = threads;
    state.decoderThreadsAtOpen = atOpen;
    line.setState(state);
    QCOMPARE(line.text(), "Board: open A1 | Panel: video | " + stream);
}

void TestKelvane::exitQuestion()
{
    Kelvane w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *close = child<QPushButton>(w, "pushButton_close");
    {
        // Answering "No" must leave everything as it was, including the port manager, so the
        // question has to come before any teardown.
        DialogAnswerer box(QMessageBox::No);
        close->click();
        QCOMPARE(box.seen.size(), 1);
        QCOMPARE(box.seen[0].title, QStringLiteral("Attention"));
        QCOMPARE(box.seen[0].text, QStringLiteral("Are you sure you want to exit?"));
        QCOMPARE(box.seen[0].icon, QMessageBox::Question);
        QCOMPARE(box.seen[0].buttons, QMessageBox::Yes | QMessageBox::No);
        QVERIFY(!box.seen[0].hasDefaultButton);
        QVERIFY(w.isVisible());
        QVERIFY(PortManager::instance());
    }
    {
        DialogAnswerer box(QMessageBox::Yes);
        close->click();
        QCOMPARE(box.seen.size(), 1);
        // Closing hides the window but must not delete it, since it lives on this test's stack.
        QVERIFY(!w.isVisible());
    }
}

void TestKelvane::titleBarButtons()
{
    Kelvane w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *max = child<QPushButton>(w, "pushButton_maxsize");
    // The style sheets are compared character for character, line break included, so a change of
    // spacing in the window needs the same change here.
    const QString maximized = QStringLiteral(
        "QPushButton { border-image: url(:/Image/image_resource/Maximize-3.png);\nmargin:7px;}");
    const QString normal = QStringLiteral(
        "QPushButton { border-image: url(:/Image/image_resource/Maximize-1.png);\nmargin:7px;}");

    max->click();
    QVERIFY(w.isMaximized());
    QCOMPARE(max->styleSheet(), maximized);
    max->click();
    QVERIFY(!w.isMaximized());
    QCOMPARE(max->styleSheet(), normal);

    // A double-click on the title bar (the frameless helper) or the window manager: the image
    // follows the state all the same.
    w.showMaximized();
    // No button was pressed this time. The image would be stale here if it were set in the click
    // handler instead of following the window's state.
    QCOMPARE(max->styleSheet(), maximized);
    w.showNormal();
    QCOMPARE(max->styleSheet(), normal);

    child<QPushButton>(w, "pushButton_minimize")->click();
    QVERIFY(w.isMinimized());
}

void TestKelvane::voltageHelpDialog()
{
    Kelvane w;
    // The dialog is resized before it is dismissed, so a dialog that was kept and reused would
    // show 300 by 200 on the second round instead of its initial size.
    for (int opening = 0; opening < 2; ++opening) {
        QString shown;
        QSize size;
        bool parentIsWindow = false;
        // Queued before the click because click() does not return while the dialog is open. The
        // timer fires inside the dialog's own event loop, reads what it needs and closes it.
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(QApplication::activeModalWidget());
            QWidget *dialog = QApplication::activeModalWidget();
            shown = QString::fromLatin1(dialog->metaObject()->className());
            size = dialog->size();
            parentIsWindow = dialog->parentWidget() == &w;
            dialog->resize(300, 200);
            static_cast<QDialog *>(dialog)->reject();
        });
        child<QPushButton>(w, "pushButton_voltagedescription")->click();
        QCOMPARE(shown, QStringLiteral("VoltageDescription"));
        QVERIFY(parentIsWindow);
        // Built afresh each time, at its own initial size.
        QCOMPARE(size, QSize(1019, 556));
        QVERIFY(!QApplication::activeModalWidget());
    }
    // The dialogs are children of the window, so one that was merely hidden would still be found
    // here.
    QVERIFY(w.findChildren<QDialog *>().isEmpty());
}

// The program itself: what it prints and how it ends before any window exists.
void TestKelvane::commandLine_data()
{
    // Exit codes: 0 when the text asked for was printed, 2 for arguments that are not understood,
    // 1 when no display can be reached.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("display"); // "-": no display of any kind
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    QTest::newRow("--help") << QStringList{"--help"} << "-" << 0 << "Usage: vexora";
    QTest::newRow("-h") << QStringList{"-h"} << "-" << 0 << "--version";
    QTest::newRow("--version") << QStringList{"--version"} << "-" << 0 << "vexora " VEXORA_VERSION;
    // Qt's own options have to be taken out before the program checks the rest, or "-platform"
    // would be refused as unknown.
    QTest::newRow("Qt's own option") << QStringList{"-platform", "offscreen", "--version"} << "-" << 0
                                     << "vexora " VEXORA_VERSION;
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "-" << 2 << "Unknown option 'bogus'";
    QTest::newRow("stray argument") << QStringList{"config.ini"} << "-" << 2 << "unexpected argument";
    QTest::newRow("no display") << QStringList{} << "-" << 1 << "no display could be reached";
    // Nothing is expected to answer on this display number; the message must then name the display
    // that was tried.
    QTest::newRow("display not reachable")
        << QStringList{} << ":4321" << 1 << "no display could be reached (DISPLAY=:4321)";
}

void TestKelvane::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(QString, display);
    QFETCH(int, exitCode);
    QFETCH(QString, says);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The test itself may run with one of these set, for example an offscreen platform, and the
    // child would inherit it and find a display after all.
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    if (display != QLatin1String("-"))
        env.insert(QStringLiteral("DISPLAY"), display);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VEXORA_PROGRAM), args);
    QVERIFY(p.waitForFinished(60000));
    // Checked before the exit code, which means nothing if the process crashed.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), exitCode);
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    // Text that was asked for belongs on the standard output and complaints on the error output; a
    // failure prints both.
    QVERIFY2((exitCode == 0 ? out : err).contains(says), qPrintable(out + err));
    if (exitCode == 1)
        QCOMPARE(err.count(QLatin1Char('\n')), 1); // one line, not Qt's report
}

QTEST_MAIN(TestKelvane)
#include "tst_kelvane.moc"
