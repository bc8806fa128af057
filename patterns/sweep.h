#pragma once
// A gray sweep or a pattern cycle on a timer: item n is due at start + n x dwell on a steady clock,
// so the time a caller spends showing an item does not stretch the run. The sweep only says when;
// the caller puts each item on the panel and stops the sweep when it cannot.

#include "pattern.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

namespace Patterns {

class Sweep : public QObject
{
    Q_OBJECT
  public:
    static constexpr int kEndless = 0;

    explicit Sweep(QObject *parent = nullptr);

    // Starts (or restarts) with `items`, each shown for `dwell`, the whole list `repeats` times
    // (kEndless: until stopped). The first item is due at once, from within this call. False, and
    // nothing starts, for an empty list, a dwell below 1 ms or a negative repeat count.
    bool start(const QList<Pattern> &items, std::chrono::milliseconds dwell, int repeats);
    // Ends a running sweep: finished(false). Nothing happens when none runs.
    void stop();

    bool running() const { return m_running; }
    // The item on show: its index in the list, and the pass through the list (from 0).
    int index() const { return m_index; }
    int pass() const { return m_pass; }
    int size() const { return int(m_items.size()); }
    // Items shown so far in this run, the one on show included.
    qint64 shown() const { return qint64(m_pass) * m_items.size() + m_index + 1; }
    const QList<Pattern> &items() const { return m_items; }
    int repeats() const { return m_repeats; }
    std::chrono::milliseconds dwell() const { return m_dwell; }
    // Time left for the item on show, and for the whole run (empty when endless).
    std::chrono::milliseconds itemTimeLeft() const;
    std::optional<std::chrono::milliseconds> totalTimeLeft() const;

  signals:
    // Show this item now.
    void itemDue(int index, const Patterns::Pattern &pattern);
    // The run ended: completed after the last item's dwell, or not when stopped.
    void finished(bool completed);

  private:
    void advance();
    void schedule();
    qint64 dueMs(qint64 step) const { return step * m_dwell.count(); }

    QTimer m_timer;
    QElapsedTimer m_clock;
    QList<Pattern> m_items;
    std::chrono::milliseconds m_dwell{0};
    int m_repeats = 0;
    bool m_running = false;
    int m_index = 0;
    int m_pass = 0;
};

} // namespace Patterns
