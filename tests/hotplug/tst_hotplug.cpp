#include "hotplug_watcher.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <deque>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using hotplug::HotplugWatcher;
using hotplug::UsbAction;

namespace {

// Stands in for the udev monitor: each pushed event makes the pipe readable by one byte.
class FakeMonitor : public hotplug::UsbMonitor
{
  public:
    FakeMonitor()
    {
        if (::pipe(m_pipe) != 0)
            qFatal("pipe failed");
    }
    ~FakeMonitor() override
    {
        ::close(m_pipe[0]);
        ::close(m_pipe[1]);
    }
    void push(UsbAction action)
    {
        m_pending.push_back(action);
        const char byte = 'e';
        QCOMPARE(::write(m_pipe[1], &byte, 1), 1);
    }
    int fd() const override { return m_pipe[0]; }
    std::optional<UsbAction> receive() override
    {
        if (m_pending.empty())
            return std::nullopt;
        char byte;
        if (::read(m_pipe[0], &byte, 1) != 1)
            return std::nullopt;
        const UsbAction action = m_pending.front();
        m_pending.pop_front();
        return action;
    }
    size_t pending() const { return m_pending.size(); }

  private:
    int m_pipe[2];
    std::deque<UsbAction> m_pending;
};

// A bound Unix socket, the kind of entry an emulated board leaves in its folder.
bool makeSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    qstrncpy(addr.sun_path, name.constData(), sizeof(addr.sun_path));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

} // namespace

class TestHotplug : public QObject
{
    Q_OBJECT
  private slots:
    void udevActions_data();
    void udevActions();
    void usbEventsAreDrainedAndFiltered();
    void folderEntriesComeAndGo();
    void runsWithoutAnySource();
};

void TestHotplug::udevActions_data()
{
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<int>("expected");
    QTest::newRow("add") << QByteArray("add") << int(UsbAction::Added);
    QTest::newRow("remove") << QByteArray("remove") << int(UsbAction::Removed);
    QTest::newRow("bind") << QByteArray("bind") << int(UsbAction::Other);
    QTest::newRow("unbind") << QByteArray("unbind") << int(UsbAction::Other);
    QTest::newRow("change") << QByteArray("change") << int(UsbAction::Other);
    QTest::newRow("no action") << QByteArray() << int(UsbAction::Other);
}

void TestHotplug::udevActions()
{
    QFETCH(QByteArray, action);
    QFETCH(int, expected);
    QCOMPARE(int(hotplug::actionFromUdev(action.isNull() ? nullptr : action.constData())), expected);
}

void TestHotplug::usbEventsAreDrainedAndFiltered()
{
    auto monitor = std::make_unique<FakeMonitor>();
    FakeMonitor *fake = monitor.get();
    HotplugWatcher watcher(std::move(monitor), QString());
    QVERIFY(watcher.watchesUsb());
    QVERIFY(!watcher.watchesFolder());
    QSignalSpy arrived(&watcher, &HotplugWatcher::deviceArrived);
    QSignalSpy removed(&watcher, &HotplugWatcher::deviceRemoved);

    // Queued before the loop runs, so one wake-up has to take them all.
    for (UsbAction a : {UsbAction::Added, UsbAction::Other, UsbAction::Removed, UsbAction::Added})
        fake->push(a);
    QTRY_COMPARE(arrived.count() + removed.count(), 3);
    QCOMPARE(arrived.count(), 2);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(fake->pending(), size_t(0));

    // More than one wake-up's worth still arrives completely.
    for (int i = 0; i < 150; ++i)
        fake->push(UsbAction::Removed);
    QTRY_COMPARE(removed.count(), 151);
    QCOMPARE(arrived.count(), 2);
}

void TestHotplug::folderEntriesComeAndGo()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile old(folder.filePath("OLD1"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.close();

    HotplugWatcher watcher(nullptr, folder.path());
    QVERIFY(!watcher.watchesUsb());
    QVERIFY(watcher.watchesFolder());
    QSignalSpy arrived(&watcher, &HotplugWatcher::deviceArrived);
    QSignalSpy removed(&watcher, &HotplugWatcher::deviceRemoved);

    QVERIFY(makeSocket(folder.filePath("A1")));
    QTRY_COMPARE(arrived.count(), 1);
    QCOMPARE(removed.count(), 0);

    QVERIFY(QFile::remove(folder.filePath("OLD1")));
    QTRY_COMPARE(removed.count(), 1);

    QVERIFY(QFile::remove(folder.filePath("A1")));
    QTRY_COMPARE(removed.count(), 2);
    QCOMPARE(arrived.count(), 1);

    // A lock file held open for writing is nothing yet; its close (its owner died) is a removal,
    // while a look at it for reading is not.
    QFile lock(folder.filePath("B2.lock"));
    QVERIFY(lock.open(QIODevice::ReadWrite));
    QTRY_COMPARE(arrived.count(), 2);
    QFile peek(lock.fileName());
    QVERIFY(peek.open(QIODevice::ReadOnly));
    peek.close();
    // The folder's events come in order: once a later arrival is in, the look has been taken.
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("C3")));
    QTRY_COMPARE(arrived.count(), 3);
    QCOMPARE(removed.count(), 2);
    lock.close();
    QTRY_COMPARE(removed.count(), 3);
    QCOMPARE(arrived.count(), 3);
}

void TestHotplug::runsWithoutAnySource()
{
    HotplugWatcher none(nullptr, QDir::temp().filePath("vexora-no-such-folder-for-hotplug"));
    QVERIFY(!none.watchesUsb());
    QVERIFY(!none.watchesFolder());

    // Whatever this machine offers (no udev in containers), building the real monitor must not fail.
    HotplugWatcher real(hotplug::makeUdevMonitor(), QString());
    QVERIFY(!real.watchesFolder());
}

QTEST_GUILESS_MAIN(TestHotplug)
#include "tst_hotplug.moc"
