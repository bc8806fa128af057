#include "measurement.h"

#include <pattern.h>

#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>

#include <cmath>

namespace Measure {

namespace {

const char *const kStopped = "the measurement was stopped";

bool plainNumber(const QString &text, double *value)
{
    static const QRegularExpression re(QStringLiteral(R"(^\s*(\d+(\.\d*)?|\.\d+)\s*$)"));
    if (!re.match(text).hasMatch())
        return false;
    *value = text.trimmed().toDouble();
    return true;
}

} // namespace

bool parseSettle(const QString &text, std::chrono::milliseconds *settle, QString *error)
{
    double seconds = 0;
    const double max = std::chrono::duration<double>(kMaxSettle).count();
    if (!plainNumber(text, &seconds) || seconds > max) {
        *error = QStringLiteral("bad --settle %1: seconds from 0 to %2").arg(text).arg(max);
        return false;
    }
    *settle = std::chrono::milliseconds(std::llround(seconds * 1000));
    return true;
}

bool parseCount(const QString &text, int *count, QString *error)
{
    static const QRegularExpression digits(QStringLiteral(R"(^\s*\d{1,4}\s*$)"));
    const int n = digits.match(text).hasMatch() ? text.trimmed().toInt() : 0;
    if (n < 1 || n > kMaxCount) {
        *error = QStringLiteral("bad --count %1: readings per level, 1 to %2").arg(text).arg(kMaxCount);
        return false;
    }
    *count = n;
    return true;
}

Reading meanReading(const QList<Reading> &readings)
{
    Reading mean;
    if (readings.isEmpty())
        return mean;
    double Y = 0, x = 0, y = 0;
    int chromatic = 0;
    for (const Reading &r : readings) {
        Y += r.Y;
        if (!std::isnan(r.x) && !std::isnan(r.y)) {
            x += r.x;
            y += r.y;
            ++chromatic;
        }
    }
    mean.Y = Y / readings.size();
    if (chromatic > 0) {
        mean.x = x / chromatic;
        mean.y = y / chromatic;
    }
    return mean;
}

Measurement::Measurement(Session::PanelSession *session, RunOptions options, QObject *parent)
    : QObject(parent), m_session(session), m_options(std::move(options))
{
    qRegisterMetaType<Measure::RunResult>();
    qRegisterMetaType<Measure::Reading>();
}

Measurement::~Measurement()
{
    if (m_running) {
        m_meter.reset();
        putBack();
    }
}

void Measurement::start()
{
    if (m_running)
        return;
    m_result = RunResult();
    m_result.levels = m_options.levels;
    m_index = 0;
    m_running = true;
    m_before = m_session->panel();
    if (!m_options.levels.isEmpty() && !m_session->link().isOpen()) {
        end(RunResult::Failure::Board, QStringLiteral("no board is open"));
        return;
    }
    // Only what can be shown again is put back: a picture or a video would be lost.
    if (!m_options.levels.isEmpty() && !m_before.isIdle() &&
        !(m_before.kind == Session::PanelContent::Kind::Pattern && !m_before.pattern.isEmpty())) {
        end(RunResult::Failure::Board,
            QStringLiteral("a picture or a video is on the panel; stop it before measuring levels"));
        return;
    }
    m_meter = std::make_unique<Meter>(m_options.meter);
    connect(m_meter.get(), &Meter::finished, this, &Measurement::onReading);
    m_settle = new QTimer(this);
    m_settle->setSingleShot(true);
    connect(m_settle, &QTimer::timeout, this, &Measurement::readNext);
    showNext();
}

void Measurement::stop()
{
    if (!m_running)
        return;
    m_settle->stop();
    if (m_meter && m_meter->isRunning()) {
        m_meter->disconnect(this);
        m_meter->cancel();
    }
    end(RunResult::Failure::Stopped, QLatin1String(kStopped));
}

void Measurement::showNext()
{
    m_pending.clear();
    if (!m_options.levels.isEmpty()) {
        const int level = m_options.levels[m_index];
        Patterns::Pattern p;
        p.kind = Patterns::Kind::Gray;
        p.level = level;
        p.raw = m_options.raw;
        const Session::Outcome shown = m_session->showPattern(p);
        if (!shown.taken()) {
            end(RunResult::Failure::Board, QStringLiteral("level %1: %2").arg(level).arg(shown.words));
            return;
        }
    }
    m_settle->start(m_options.settle);
}

void Measurement::readNext()
{
    m_meter->start();
}

void Measurement::onReading(const MeterResult &result)
{
    if (!m_running)
        return;
    if (!result.ok()) {
        const QString where = m_options.levels.isEmpty()
                                  ? QString()
                                  : QStringLiteral("level %1: ").arg(m_options.levels[m_index]);
        end(RunResult::Failure::Meter, where + result.error);
        return;
    }
    m_pending << *result.reading;
    if (m_pending.size() < m_options.count) {
        readNext();
        return;
    }
    const Reading mean = meanReading(m_pending);
    m_result.readings << mean;
    const int total = std::max<int>(1, int(m_options.levels.size()));
    emit levelRead(m_index, total, m_options.levels.value(m_index, -1), mean);
    if (++m_index < total)
        showNext();
    else
        end(RunResult::Failure::None, QString());
}

QString Measurement::putBack()
{
    if (m_options.levels.isEmpty() || !m_session->link().isOpen())
        return QString();
    Session::Outcome back;
    if (m_before.isIdle()) {
        back = m_session->stop();
    } else {
        const auto parsed = Patterns::parse(m_before.pattern);
        if (parsed.pattern)
            back = m_session->showPattern(*parsed.pattern);
    }
    return back.taken() ? QString() : back.words;
}

void Measurement::end(RunResult::Failure failure, const QString &error)
{
    m_running = false;
    if (m_settle)
        m_settle->stop();
    m_result.failure = failure;
    m_result.error = error;
    const QString back = putBack();
    if (m_result.error.isEmpty() && !back.isEmpty()) {
        m_result.failure = RunResult::Failure::Board;
        m_result.error = QStringLiteral("the panel could not be put back: %1").arg(back);
    }
    emit finished(m_result);
}

RunResult Measurement::run()
{
    RunResult result;
    QEventLoop loop;
    bool done = false;
    const auto c = connect(this, &Measurement::finished, &loop, [&](const RunResult &r) {
        result = r;
        done = true;
        loop.quit();
    });
    start();
    if (!done)
        loop.exec();
    disconnect(c);
    return result;
}

} // namespace Measure
