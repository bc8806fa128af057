#include "meter.h"

#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <unistd.h>

namespace Measure {

namespace {

const QLatin1String kYxyTag("Yxy:");
const QLatin1String kXyzTag("XYZ:");

const QRegularExpression &numberPattern()
{
    static const QRegularExpression re(
        QStringLiteral(R"((?<![\w.])[-+]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][-+]?\d+)?)"));
    return re;
}

// The finite numbers in `text`, in order, at most `max` of them.
QList<double> numbers(QStringView text, int max)
{
    QList<double> out;
    auto it = numberPattern().globalMatch(text);
    while (it.hasNext() && out.size() < max) {
        bool ok = false;
        const double v = it.next().captured().toDouble(&ok);
        if (ok && std::isfinite(v))
            out << v;
    }
    return out;
}

// The three numbers right after `tag` in `line`, if it holds the tag and they are there.
std::optional<std::array<double, 3>> triple(const QString &line, QLatin1String tag)
{
    const qsizetype at = line.indexOf(tag);
    if (at < 0)
        return std::nullopt;
    const QList<double> v = numbers(QStringView(line).mid(at + tag.size()), 3);
    if (v.size() < 3)
        return std::nullopt;
    return std::array<double, 3>{v[0], v[1], v[2]};
}

QString quoted(const QByteArray &output)
{
    QString text = QString::fromLocal8Bit(output).trimmed();
    if (text.isEmpty())
        return QStringLiteral("(nothing)");
    if (text.size() > kQuotedOutput)
        text = text.left(kQuotedOutput) + QStringLiteral(" ...");
    return QLatin1Char('"') + text.replace(QLatin1Char('\n'), QLatin1String(" | ")) + QLatin1Char('"');
}

QString secondsText(std::chrono::milliseconds ms)
{
    return QString::number(double(ms.count()) / 1000.0, 'g', 4);
}

} // namespace

std::optional<Reading> parseReading(const QString &output)
{
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (!line.contains(kYxyTag) && !line.contains(kXyzTag))
            continue;
        // The first result line decides: a broken one is no reading, never a number from elsewhere.
        if (const auto yxy = triple(line, kYxyTag))
            return Reading{(*yxy)[0], (*yxy)[1], (*yxy)[2]};
        if (const auto xyz = triple(line, kXyzTag)) {
            Reading r;
            r.Y = (*xyz)[1];
            const double sum = (*xyz)[0] + (*xyz)[1] + (*xyz)[2];
            if (sum > 0) {
                r.x = (*xyz)[0] / sum;
                r.y = (*xyz)[1] / sum;
            }
            return r;
        }
        return std::nullopt;
    }
    for (const QString &line : lines) {
        const QList<double> v = numbers(line, 1);
        if (!v.isEmpty()) {
            Reading r;
            r.Y = v.first();
            return r;
        }
    }
    return std::nullopt;
}

// Words as a shell would group them, without running one: blanks separate, '...' is taken as it
// is, "..." groups with \" and \\ inside, a backslash outside quotes takes the next character.
std::optional<QStringList> splitWords(const QString &text)
{
    QStringList words;
    QString word;
    bool inWord = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            const qsizetype end = text.indexOf(c, i + 1);
            if (c == QLatin1Char('\'')) {
                if (end < 0)
                    return std::nullopt;
                word += text.mid(i + 1, end - i - 1);
                i = end;
            } else {
                qsizetype j = i + 1;
                for (; j < text.size() && text[j] != QLatin1Char('"'); ++j) {
                    if (text[j] == QLatin1Char('\\') && j + 1 < text.size() &&
                        (text[j + 1] == QLatin1Char('"') || text[j + 1] == QLatin1Char('\\')))
                        ++j;
                    word += text[j];
                }
                if (j >= text.size())
                    return std::nullopt;
                i = j;
            }
            inWord = true;
        } else if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            word += text[++i];
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words << word;
    return words;
}

bool parseMeterCommand(const QString &text, MeterCommand *command, QString *error)
{
    const std::optional<QStringList> words = splitWords(text);
    if (!words) {
        *error = QStringLiteral("meter command %1 has an unbalanced quote").arg(text);
        return false;
    }
    if (words->isEmpty() || words->first().isEmpty()) {
        *error = QStringLiteral("the meter command is empty");
        return false;
    }
    MeterCommand c;
    c.text = text.trimmed();
    c.program = words->first();
    c.arguments = words->mid(1);
    c.timeout = command->timeout;
    *command = c;
    return true;
}

Meter::Meter(MeterCommand command, QObject *parent) : QObject(parent), m_command(std::move(command))
{
    qRegisterMetaType<Measure::MeterResult>();
}

Meter::~Meter()
{
    if (m_process) {
        m_process->disconnect(this);
        const qint64 pid = m_process->processId();
        if (pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
        m_process->kill();
        m_process->waitForFinished(1000);
        delete m_process;
    }
}

void Meter::start()
{
    if (m_process)
        return;
    m_output.clear();
    m_timedOut = false;
    m_cancelled = false;
    m_process = new QProcess(this);
    // Its own process group, so that a time-out also ends whatever the meter started.
    m_process->setChildProcessModifier([] { ::setpgid(0, 0); });
    m_process->setStandardInputFile(QProcess::nullDevice());
    connect(m_process, &QProcess::readyReadStandardOutput, this, &Meter::collect);
    connect(m_process, &QProcess::readyReadStandardError, this, &Meter::collect);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            finish({std::nullopt, QStringLiteral("meter \"%1\" did not start: %2")
                                      .arg(m_command.text, m_process->errorString())});
    });
    connect(m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        collect();
        const QByteArray out = m_stdout;
        const QByteArray all = m_output;
        if (m_cancelled) {
            finish({std::nullopt, QStringLiteral("meter \"%1\" was stopped").arg(m_command.text)});
        } else if (m_timedOut) {
            finish({std::nullopt, QStringLiteral("meter \"%1\" gave no reading within %2 s: %3")
                                      .arg(m_command.text, secondsText(m_command.timeout), quoted(all))});
        } else if (status != QProcess::NormalExit) {
            finish(
                {std::nullopt, QStringLiteral("meter \"%1\" crashed: %2").arg(m_command.text, quoted(all))});
        } else if (code != 0) {
            finish({std::nullopt, QStringLiteral("meter \"%1\" failed with exit status %2: %3")
                                      .arg(m_command.text)
                                      .arg(code)
                                      .arg(quoted(all))});
        } else if (const auto r = parseReading(QString::fromLocal8Bit(out))) {
            finish({r, QString()});
        } else {
            finish({std::nullopt,
                    QStringLiteral("meter \"%1\" printed no reading: %2").arg(m_command.text, quoted(all))});
        }
    });
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        killGroup();
    });
    m_stdout.clear();
    m_process->start(m_command.program, m_command.arguments);
    if (m_process)
        m_timer->start(m_command.timeout);
}

void Meter::cancel()
{
    if (!m_process)
        return;
    m_cancelled = true;
    killGroup();
}

void Meter::killGroup()
{
    const qint64 pid = m_process->processId();
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
    m_process->kill();
}

void Meter::collect()
{
    if (!m_process)
        return;
    const QByteArray out = m_process->readAllStandardOutput();
    const QByteArray err = m_process->readAllStandardError();
    if (m_output.size() < kMaxMeterOutput) {
        m_output += out;
        m_output += err;
        m_output.truncate(kMaxMeterOutput);
    }
    if (m_stdout.size() < kMaxMeterOutput) {
        m_stdout += out;
        m_stdout.truncate(kMaxMeterOutput);
    }
}

void Meter::finish(MeterResult result)
{
    if (!m_process)
        return;
    m_timer->stop();
    m_timer->deleteLater();
    m_timer = nullptr;
    m_process->disconnect(this);
    m_process->deleteLater();
    m_process = nullptr;
    emit finished(result);
}

MeterResult Meter::readOnce(const MeterCommand &command)
{
    Meter meter(command);
    MeterResult result;
    QEventLoop loop;
    connect(&meter, &Meter::finished, &loop, [&](const MeterResult &r) {
        result = r;
        loop.quit();
    });
    meter.start();
    if (meter.isRunning())
        loop.exec();
    return result;
}

} // namespace Measure
