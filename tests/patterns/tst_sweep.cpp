// The sweep's order of items, passes, ends and refusals. Waits are on its signals; dwell times are
// short and only bound the run from below.

#include "pattern.h"
#include "sweep.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace Patterns;
using namespace std::chrono_literals;

namespace {

// Upper limit in milliseconds for waits on signals; a passing run goes on as soon as the signal
// comes, so the size costs time only on failure.
constexpr int kWaitMs = 10000;

// The items differ only in their level, so the levels recorded later show which item was sent and
// in what order.
QList<Pattern> grays(std::initializer_list<int> levels)
{
    QList<Pattern> items;
    for (int level : levels)
        items << withLevel(Pattern{}, level);
    return items;
}

// Reads the pattern from the second argument of each recorded itemDue; the first argument is the
// item's index.
QList<int> levelsOf(const QSignalSpy &spy)
{
    QList<int> levels;
    for (const QList<QVariant> &args : spy)
        levels << args.at(1).value<Pattern>().level;
    return levels;
}

} // namespace

class TestSweep : public QObject
{
    Q_OBJECT

  private slots:
    void runsEachItemOncePerPass_data();
    void runsEachItemOncePerPass();
    void endlessRunsUntilStopped();
    void stopFromTheItemHandlerEndsAtOnce();
    void refusesWhatCannotRun();
};

void TestSweep::runsEachItemOncePerPass_data()
{
    QTest::addColumn<int>("repeats");
    QTest::addColumn<QList<int>>("shown");
    QTest::newRow("once") << 1 << QList<int>{0, 128, 255};
    QTest::newRow("twice") << 2 << QList<int>{0, 128, 255, 0, 128, 255};
}

void TestSweep::runsEachItemOncePerPass()
{
    QFETCH(int, repeats);
    QFETCH(QList<int>, shown);

    Sweep sweep;
    // The spies must exist before start(), because the first item is signalled inside that call.
    QSignalSpy due(&sweep, &Sweep::itemDue);
    QSignalSpy finished(&sweep, &Sweep::finished);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(sweep.start(grays({0, 128, 255}), 20ms, repeats));
    QCOMPARE(due.size(), 1); // the first item at once
    QVERIFY(sweep.running());
    QVERIFY(sweep.totalTimeLeft().has_value());

    QVERIFY(finished.wait(kWaitMs));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(levelsOf(due), shown);
    // The index starts again with each pass, so it ends at 2 in both rows.
    QCOMPARE(due.last().at(0).toInt(), 2);
    // Three items must take at least 60 ms, six at least 120 ms.
    QVERIFY(clock.elapsed() >= 20 * shown.size()); // the last item keeps its dwell too
    QVERIFY(!sweep.running());
    QCOMPARE(sweep.itemTimeLeft(), 0ms);
}

void TestSweep::endlessRunsUntilStopped()
{
    Sweep sweep;
    QSignalSpy due(&sweep, &Sweep::itemDue);
    QSignalSpy finished(&sweep, &Sweep::finished);
    QVERIFY(sweep.start(grays({1, 2}), 5ms, Sweep::kEndless));
    QVERIFY(!sweep.totalTimeLeft().has_value());
    QTRY_VERIFY_WITH_TIMEOUT(due.size() >= 5, kWaitMs);
    // Pass and index count from zero: with five items shown, (5 - 1) / 2 gives pass 2 and (5 - 1)
    // % 2 gives index 0.
    QCOMPARE(sweep.pass(), int((due.size() - 1) / 2));
    QCOMPARE(sweep.index(), int((due.size() - 1) % 2));
    QCOMPARE(sweep.shown(), qint64(due.size()));
    QCOMPARE(levelsOf(due).mid(0, 5), (QList<int>{1, 2, 1, 2, 1}));
    sweep.stop();
    sweep.stop(); // once only
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    const qsizetype shown = due.size();
    // Six dwell times, so a timer left running would show up as a further item.
    QTest::qWait(30);
    QCOMPARE(due.size(), shown);
}

void TestSweep::stopFromTheItemHandlerEndsAtOnce()
{
    // A failed write stops the sweep from within the item it was showing.
    Sweep sweep;
    QSignalSpy finished(&sweep, &Sweep::finished);
    int shown = 0;
    connect(&sweep, &Sweep::itemDue, &sweep, [&](int index) {
        ++shown;
        if (index == 1)
            sweep.stop();
    });
    QVERIFY(sweep.start(grays({1, 2, 3}), 5ms, 1));
    // The stop comes with the second item, from the event loop inside wait(), so finished cannot
    // fire before the wait begins.
    QVERIFY(finished.wait(kWaitMs));
    QCOMPARE(shown, 2);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QTest::qWait(30);
    QCOMPARE(shown, 2);
    QCOMPARE(finished.size(), 1);
}

void TestSweep::refusesWhatCannotRun()
{
    Sweep sweep;
    QSignalSpy due(&sweep, &Sweep::itemDue);
    QVERIFY(!sweep.start({}, 10ms, 1));
    QVERIFY(!sweep.start(grays({1}), 0ms, 1));
    // A negative count is refused; it is not another way to ask for kEndless, which start()
    // accepts.
    QVERIFY(!sweep.start(grays({1}), 10ms, -1));
    QVERIFY(!sweep.running());
    QCOMPARE(due.size(), 0);
}

QTEST_GUILESS_MAIN(TestSweep)
#include "tst_sweep.moc"
