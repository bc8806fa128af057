#include "admin_throttle.h"

#include "admin_password.h"
#include "log_manager.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>

namespace {

using namespace std::chrono;

// Under the user's data folder, named for the tool rather than for the program that asks, so that
// the window and vexora-cli count the same wrong tries.
const char *const kStateFolder = "/vexora/";
const char *const kStateFileName = "admin-lock.ini";
const char *const kFailuresKey = "failures";
const char *const kLastFailureKey = "lastFailureMs"; // wall clock, milliseconds since 1970 UTC

qint64 toMs(system_clock::time_point t)
{
    return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

int failuresIn(const QSettings &state)
{
    return std::max(0, state.value(QLatin1String(kFailuresKey), 0).toInt());
}

} // namespace

AdminThrottle::AdminThrottle()
    : AdminThrottle(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                        QLatin1String(kStateFolder) + QLatin1String(kStateFileName),
                    [] { return system_clock::now(); })
{
}

AdminThrottle::AdminThrottle(QString stateFile, Clock clock)
    : m_file(std::move(stateFile)), m_clock(std::move(clock))
{
}

seconds AdminThrottle::waitAfter(int failures)
{
    if (failures < kFreeTries)
        return seconds(0);
    // Doubling from the first wait; the shift is bounded long before it could overflow.
    const int doublings = std::min(failures - kFreeTries, 16);
    return std::min<seconds>(kFirstWait * (1LL << doublings), kLongestWait);
}

int AdminThrottle::failures() const
{
    return failuresIn(QSettings(m_file, QSettings::IniFormat));
}

seconds AdminThrottle::waitLeft() const
{
    const QSettings state(m_file, QSettings::IniFormat);
    const seconds wait = waitAfter(failuresIn(state));
    if (wait == seconds(0))
        return wait;
    const qint64 last = state.value(QLatin1String(kLastFailureKey), 0).toLongLong();
    const qint64 elapsedMs = std::max<qint64>(0, toMs(m_clock()) - last);
    const qint64 leftMs = duration_cast<milliseconds>(wait).count() - elapsedMs;
    // Rounded up: "1 s" while any part of a second is left.
    return leftMs <= 0 ? seconds(0) : std::min(wait, seconds((leftMs + 999) / 1000));
}

int AdminThrottle::recordFailure()
{
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    QSettings state(m_file, QSettings::IniFormat);
    const int count = failuresIn(state) + 1;
    state.setValue(QLatin1String(kFailuresKey), count);
    state.setValue(QLatin1String(kLastFailureKey), toMs(m_clock()));
    state.sync();
    return count;
}

void AdminThrottle::recordSuccess()
{
    QSettings state(m_file, QSettings::IniFormat);
    state.remove(QLatin1String(kFailuresKey));
    state.remove(QLatin1String(kLastFailureKey));
    state.sync();
}

AdminTry AdminThrottle::tryPassword(const std::function<bool(QString &)> &ask)
{
    // Every answer would be wrong: asking would only count tries toward the wait.
    if (!AdminPassword::isSet())
        return {AdminTry::Result::NoPassword, QString::fromLatin1(AdminThrottleText::kNoPassword)};
    const seconds left = waitLeft();
    if (left.count() > 0) {
        LogManager::instance()->addLog(QString::fromLatin1(AdminThrottleText::kLogWaiting).arg(left.count()));
        return {AdminTry::Result::Refused, QString::fromLatin1(AdminThrottleText::kWait).arg(left.count())};
    }
    const QString wrong = QString::fromLatin1(AdminThrottleText::kWrong);
    QString password;
    if (!ask(password))
        return {AdminTry::Result::NoAnswer, wrong};
    const bool accepted = AdminPassword::verify(password);
    password.fill(QLatin1Char('\0'));
    if (accepted) {
        recordSuccess();
        return {AdminTry::Result::Accepted, QString()};
    }
    const int count = recordFailure();
    LogManager::instance()->addLog(
        QString::fromLatin1(AdminThrottleText::kLogWrong).arg(count).arg(waitAfter(count).count()));
    return {AdminTry::Result::Refused, wrong};
}
