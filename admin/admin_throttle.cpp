#include "admin_throttle.h"

#include "admin_password.h"
#include "file_modes.h"
#include "log_manager.h"

#include <QDir>
#include <QFile>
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

// The state file is the user's to edit: every stored number is clamped before use. Past this
// many the wait is long at its longest anyway.
constexpr qint64 kMaxFailures = 1'000'000;

int failuresIn(const QSettings &state)
{
    const qint64 stored = state.value(QLatin1String(kFailuresKey), 0).toLongLong();
    return int(std::clamp<qint64>(stored, 0, kMaxFailures));
}

// The time of the last wrong try, never after `now`: a time in the future (a clock set back, an
// edited file) counts as now, so the wait runs out instead of lasting for good.
qint64 lastFailureIn(const QSettings &state, qint64 now)
{
    return std::clamp<qint64>(state.value(QLatin1String(kLastFailureKey), 0).toLongLong(), 0, now);
}

void keepPrivate(const QString &file)
{
    QFile::setPermissions(file, FileModes::kPrivateFile);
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
    QSettings state(m_file, QSettings::IniFormat);
    const seconds wait = waitAfter(failuresIn(state));
    if (wait == seconds(0))
        return wait;
    const qint64 now = std::max<qint64>(0, toMs(m_clock()));
    const qint64 last = lastFailureIn(state, now);
    if (state.value(QLatin1String(kLastFailureKey)).toLongLong() != last) {
        // Stored as now, so the wait is counted from here on.
        state.setValue(QLatin1String(kLastFailureKey), last);
        state.sync();
        keepPrivate(m_file);
    }
    const qint64 elapsedMs = now - last;
    const qint64 leftMs = duration_cast<milliseconds>(wait).count() - elapsedMs;
    // Rounded up: "1 s" while any part of a second is left.
    return leftMs <= 0 ? seconds(0) : std::min(wait, seconds((leftMs + 999) / 1000));
}

int AdminThrottle::recordFailure()
{
    FileModes::makeFolder(QFileInfo(m_file).absolutePath());
    QSettings state(m_file, QSettings::IniFormat);
    const int count = int(std::min<qint64>(failuresIn(state) + 1, kMaxFailures));
    state.setValue(QLatin1String(kFailuresKey), count);
    state.setValue(QLatin1String(kLastFailureKey), toMs(m_clock()));
    state.sync();
    keepPrivate(m_file);
    return count;
}

void AdminThrottle::recordSuccess()
{
    QSettings state(m_file, QSettings::IniFormat);
    state.remove(QLatin1String(kFailuresKey));
    state.remove(QLatin1String(kLastFailureKey));
    state.sync();
    keepPrivate(m_file);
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
