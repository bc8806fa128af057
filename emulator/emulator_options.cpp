#include "emulator_options.h"

#include <board_folder.h>

#include <QCommandLineParser>
#include <QRegularExpression>

#include <limits>

namespace emulator {

namespace {
const char *const kProgramName = "vexora-emulator";
const char *const kStall = "stall";
const char *const kSlowPrefix = "slow:";
const char *const kDisconnectPrefix = "disconnect-after:";
const char *const kFaultHelp = "stall, slow:BYTES_PER_SECOND or disconnect-after:N";

// Plain decimal digits only: no sign, no spaces, no hex.
bool parseCount(const QString &text, qint64 max, qint64 *value)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    if (!digits.match(text).hasMatch())
        return false;
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (!ok || v > max)
        return false;
    *value = v;
    return true;
}
} // namespace

bool isValidSerial(const QString &serial)
{
    return d2xx::isValidBoardSerial(serial);
}

bool parseFault(const QString &spec, Fault *fault, QString *error)
{
    Fault f;
    qint64 n = 0;
    if (spec == QLatin1String(kStall)) {
        f.kind = Fault::Stall;
    } else if (spec.startsWith(QLatin1String(kSlowPrefix))) {
        if (!parseCount(spec.mid(int(qstrlen(kSlowPrefix))), std::numeric_limits<int>::max(), &n) || n < 1) {
            *error =
                QStringLiteral("bad --fault %1: slow needs a whole number of bytes per second, 1 or more")
                    .arg(spec);
            return false;
        }
        f.kind = Fault::Slow;
        f.bytesPerSecond = n;
    } else if (spec.startsWith(QLatin1String(kDisconnectPrefix))) {
        if (!parseCount(spec.mid(int(qstrlen(kDisconnectPrefix))), std::numeric_limits<int>::max(), &n)) {
            *error =
                QStringLiteral("bad --fault %1: disconnect-after needs a whole number of packets, 0 or more")
                    .arg(spec);
            return false;
        }
        f.kind = Fault::DisconnectAfter;
        f.packets = int(n);
    } else {
        *error = QStringLiteral("bad --fault %1: expected %2").arg(spec, QLatin1String(kFaultHelp));
        return false;
    }
    *fault = f;
    return true;
}

ParseResult parseOptions(const QStringList &arguments, Options *options, QString *error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("An emulated panel driver board on a local socket."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption serial(
        QStringLiteral("serial"),
        QStringLiteral("Serial number of the board (default %1).").arg(QLatin1String(kDefaultSerial)),
        QStringLiteral("SN"));
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("No window; one line per packet on standard output."));
    const QCommandLineOption record(QStringLiteral("record"),
                                    QStringLiteral("Write stream.bin and packets.tsv into DIR."),
                                    QStringLiteral("DIR"));
    const QCommandLineOption fault(QStringLiteral("fault"),
                                   QStringLiteral("Link fault: %1.").arg(QLatin1String(kFaultHelp)),
                                   QStringLiteral("SPEC"));
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version."));
    const QCommandLineOption geometry(QStringLiteral("geometry"),
                                      QStringLiteral("Where the window opens: [WIDTHxHEIGHT]+X+Y."),
                                      QStringLiteral("GEOMETRY"));
    const QCommandLineOption panelResponse(
        QStringLiteral("panel-response"),
        QStringLiteral("The panel as a light source for the meter: gamma=G,white=W,black=B[,noise=N] "
                       "(defaults 2.2, 250 cd/m², 0.25 cd/m², 0)."),
        QStringLiteral("SPEC"));
    const QCommandLineOption readMeter(
        QStringLiteral("read-meter"),
        QStringLiteral("Print one reading of the running emulator of --serial, as a spot reader prints it, "
                       "and exit."));
    const QCommandLineOption snapshots(
        QStringLiteral("snapshot-dir"),
        QStringLiteral("Write every still frame the panel shows into DIR as an 8-bit gray PNG."),
        QStringLiteral("DIR"));
    parser.addOptions({help, version, serial, headless, record, snapshots, fault, geometry, panelResponse, readMeter});

    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return ParseResult::Error;
    }
    if (parser.isSet(help)) {
        *error = parser.helpText().replace(QStringLiteral("<executable_name>"), QLatin1String(kProgramName));
        return ParseResult::Help;
    }
    if (parser.isSet(version)) {
        *error = QStringLiteral("%1 %2\n").arg(QLatin1String(kProgramName), QLatin1String(VEXORA_VERSION));
        return ParseResult::Help;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first());
        return ParseResult::Error;
    }
    Options o;
    if (parser.isSet(serial)) {
        o.serial = parser.value(serial);
        if (!isValidSerial(o.serial)) {
            *error = QStringLiteral("bad --serial \"%1\": use 1 to %2 characters of A-Z, a-z, 0-9, _ and -")
                         .arg(o.serial)
                         .arg(kMaxSerialLength);
            return ParseResult::Error;
        }
    }
    o.headless = parser.isSet(headless);
    if (parser.isSet(record)) {
        o.recordDir = parser.value(record);
        if (o.recordDir.isEmpty()) {
            *error = QStringLiteral("--record needs a folder");
            return ParseResult::Error;
        }
    }
    if (parser.isSet(snapshots)) {
        o.snapshotDir = parser.value(snapshots);
        if (o.snapshotDir.isEmpty()) {
            *error = QStringLiteral("--snapshot-dir needs a folder");
            return ParseResult::Error;
        }
    }
    if (parser.isSet(fault) && !parseFault(parser.value(fault), &o.fault, error))
        return ParseResult::Error;
    if (parser.isSet(geometry)) {
        static const QRegularExpression form(
            QStringLiteral("^(?:([0-9]{1,5})x([0-9]{1,5}))?\\+(-?[0-9]{1,5})\\+(-?[0-9]{1,5})$"));
        const QRegularExpressionMatch m = form.match(parser.value(geometry));
        if (!m.hasMatch()) {
            *error = QStringLiteral("bad --geometry \"%1\": expected [WIDTHxHEIGHT]+X+Y, e.g. 720x400+0+320")
                         .arg(parser.value(geometry));
            return ParseResult::Error;
        }
        o.position = QPoint(m.captured(3).toInt(), m.captured(4).toInt());
        if (m.hasCaptured(1))
            o.size = QSize(m.captured(1).toInt(), m.captured(2).toInt());
    }
    if (parser.isSet(panelResponse) &&
        !parsePanelResponse(parser.value(panelResponse), &o.panelResponse, error))
        return ParseResult::Error;
    o.readMeter = parser.isSet(readMeter);
    if (o.readMeter) {
        for (const QCommandLineOption *board : {&headless, &record, &snapshots, &fault, &panelResponse}) {
            if (parser.isSet(*board)) {
                *error =
                    QStringLiteral("--read-meter reads a running board; it takes only --serial, not --%1")
                        .arg(board->names().constLast());
                return ParseResult::Error;
            }
        }
    }
    *options = o;
    return ParseResult::Ok;
}

} // namespace emulator
