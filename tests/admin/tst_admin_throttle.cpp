// The throttle's state file is the user's to edit: whatever it holds, every number is clamped
// before use (no overflow) and a last wrong try in the future (an edited file, a clock set back)
// counts as now, so the wait runs out instead of refusing for good.

#include "admin_throttle.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono;

class TestAdminThrottle : public QObject
{
    Q_OBJECT

  private slots:
    void editedState_data();
    void editedState();
};

void TestAdminThrottle::editedState_data()
{
    QTest::addColumn<QByteArray>("failures");
    QTest::addColumn<QByteArray>("lastFailure"); // "now+MS", "now-MS" or a literal number
    QTest::addColumn<int>("wait");               // seconds left at once

    QTest::newRow("a day in the future") << QByteArray("3") << QByteArray("now+86400000") << 2;
    QTest::newRow("far future") << QByteArray("8") << QByteArray("9223372036854775807") << 64;
    QTest::newRow("most failures") << QByteArray("2147483647") << QByteArray("now-1000") << 299;
    QTest::newRow("most negative time") << QByteArray("5") << QByteArray("-9223372036854775808") << 0;
    QTest::newRow("negative failures") << QByteArray("-2147483648") << QByteArray("now") << 0;
    QTest::newRow("failures past 64 bits") << QByteArray("99999999999999999999") << QByteArray("now") << 0;
}

void TestAdminThrottle::editedState()
{
    QFETCH(QByteArray, failures);
    QFETCH(QByteArray, lastFailure);
    QFETCH(int, wait);

    system_clock::time_point now = system_clock::time_point(milliseconds(1'800'000'000'000));
    const qint64 nowMs = duration_cast<milliseconds>(now.time_since_epoch()).count();
    QByteArray last = lastFailure;
    if (lastFailure.startsWith("now"))
        last = QByteArray::number(nowMs + (lastFailure.size() > 3 ? lastFailure.mid(3).toLongLong() : 0));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("admin-lock.ini"));
    QFile state(file);
    QVERIFY(state.open(QIODevice::WriteOnly));
    state.write("[General]\nfailures=" + failures + "\nlastFailureMs=" + last + "\n");
    state.close();

    AdminThrottle throttle(file, [&] { return now; });
    QCOMPARE(throttle.waitLeft().count(), qint64(wait));
    now += seconds(wait);
    QCOMPARE(throttle.waitLeft().count(), qint64(0)); // the wait runs out, whatever was stored
    const int count = throttle.recordFailure();
    QVERIFY(count >= 1);
    QVERIFY(throttle.waitLeft() <= AdminThrottle::kLongestWait);
}

QTEST_GUILESS_MAIN(TestAdminThrottle)
#include "tst_admin_throttle.moc"
