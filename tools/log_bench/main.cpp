// Feeds the log writer at a steady message rate and reports how far its queue backs up.
#include "log_manager.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTextStream>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {
// About the length of a port manager line for a short packet.
const QString kSample = QStringLiteral("数据发送: FF 01 00 10 00 20 00 30 00 40 00 50 00 60 0D 0A");

// Counts the messages of this run in the day file and checks they came in order.
bool checkFile(int expected, qsizetype *written)
{
    const QStringList names = QDir(LogManager::folderPath()).entryList({"Log*.txt"}, QDir::Files);
    *written = 0;
    if (names.size() != 1)
        return false;
    QFile file(LogManager::folderPath() + '/' + names.first());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QTextStream in(&file);
    bool inOrder = true;
    int next = 0;
    bool closed = false;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        const qsizetype sep = line.indexOf(QLatin1String(LogNames::kSeparator));
        const QString message = line.mid(sep + int(sizeof(LogNames::kSeparator)) - 1);
        if (message == QString::fromUtf8(LogNames::kThreadFinished)) {
            closed = true;
        } else if (message.startsWith(kSample)) {
            inOrder = inOrder && !closed && message.mid(kSample.size() + 1).toInt() == next;
            ++next;
        }
    }
    *written = next;
    return inOrder && closed && next == expected;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Log writer queue under a steady message rate; prints one JSON line.");
    parser.addHelpOption();
    parser.addOption({"rate", "Messages per second.", "n", "180"});
    parser.addOption({"seconds", "Length of the run.", "s", "60"});
    parser.process(app);
    const int rate = parser.value("rate").toInt();
    const int seconds = parser.value("seconds").toInt();
    if (rate <= 0 || seconds <= 0) {
        std::fprintf(stderr, "rate and seconds must be positive\n");
        return 2;
    }

    // The writer's debug echo would swamp the terminal.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path())) {
        std::fprintf(stderr, "cannot make a working folder\n");
        return 1;
    }

    LogManager::createInstance();
    const int total = rate * seconds;
    const auto period = std::chrono::nanoseconds(std::chrono::seconds(1)) / rate;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < total; ++i) {
        std::this_thread::sleep_until(start + period * i);
        LogManager::instance()->addLog(kSample + ' ' + QString::number(i));
    }
    const qsizetype queueMax = LogManager::instance()->queueHighWater();

    QElapsedTimer stop;
    stop.start();
    LogManager::destroyInstance();
    const qint64 destroyMs = stop.elapsed();

    qsizetype written = 0;
    const bool complete = checkFile(total, &written);
    std::printf("{\"rate\":%d,\"seconds\":%d,\"messages\":%d,\"log_queue_max\":%lld,\"written\":%lld,"
                "\"complete_in_order\":%s,\"destroy_ms\":%lld}\n",
                rate, seconds, total, static_cast<long long>(queueMax), static_cast<long long>(written),
                complete ? "true" : "false", static_cast<long long>(destroyMs));
    return complete ? 0 : 1;
}
