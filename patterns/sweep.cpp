#include "sweep.h"

#include <algorithm>

namespace Patterns {

Sweep::Sweep(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Sweep::advance);
}

bool Sweep::start(const QList<Pattern> &items, std::chrono::milliseconds dwell, int repeats)
{
    if (items.isEmpty() || dwell.count() < 1 || repeats < 0)
        return false;
    m_timer.stop();
    m_items = items;
    m_dwell = dwell;
    m_repeats = repeats;
    m_running = true;
    m_index = 0;
    m_pass = 0;
    m_clock.start();
    schedule();
    emit itemDue(m_index, m_items.at(m_index));
    return true;
}

void Sweep::stop()
{
    if (!m_running)
        return;
    m_running = false;
    m_timer.stop();
    emit finished(false);
}

void Sweep::advance()
{
    if (!m_running)
        return;
    const bool lastItem = m_index + 1 >= m_items.size();
    if (lastItem && m_repeats != kEndless && m_pass + 1 >= m_repeats) {
        m_running = false;
        emit finished(true);
        return;
    }
    if (lastItem) {
        m_index = 0;
        ++m_pass;
    } else {
        ++m_index;
    }
    schedule();
    emit itemDue(m_index, m_items.at(m_index));
}

// To the next item's due time; a late wake-up shortens the next wait rather than shifting the run.
void Sweep::schedule()
{
    const qint64 wait = dueMs(shown()) - m_clock.elapsed();
    m_timer.start(int(std::max<qint64>(0, wait)));
}

std::chrono::milliseconds Sweep::itemTimeLeft() const
{
    if (!m_running)
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(std::max<qint64>(0, dueMs(shown()) - m_clock.elapsed()));
}

std::optional<std::chrono::milliseconds> Sweep::totalTimeLeft() const
{
    if (!m_running)
        return std::chrono::milliseconds(0);
    if (m_repeats == kEndless)
        return std::nullopt;
    const qint64 steps = qint64(m_repeats) * m_items.size();
    return std::chrono::milliseconds(std::max<qint64>(0, dueMs(steps) - m_clock.elapsed()));
}

} // namespace Patterns
