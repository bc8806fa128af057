#include "panel_response.h"

#include <QStringList>

#include <array>
#include <cmath>

namespace emulator {

namespace {

constexpr double kMaxGamma = 10;
const char *const kForm = "the form is gamma=G,white=W,black=B[,noise=N]";

} // namespace

bool parsePanelResponse(const QString &spec, PanelResponse *response, QString *error)
{
    PanelResponse r;
    QStringList seen;
    for (const QString &field : spec.split(QLatin1Char(','))) {
        const qsizetype eq = field.indexOf(QLatin1Char('='));
        const QString key = field.left(eq).trimmed().toLower();
        bool ok = false;
        const double value = eq < 0 ? 0 : field.mid(eq + 1).trimmed().toDouble(&ok);
        double *slot = key == QLatin1String("gamma")   ? &r.gamma
                       : key == QLatin1String("white") ? &r.white
                       : key == QLatin1String("black") ? &r.black
                       : key == QLatin1String("noise") ? &r.noise
                                                       : nullptr;
        if (!slot || seen.contains(key)) {
            *error = QStringLiteral("bad --panel-response %1: %2 \"%3\"; %4")
                         .arg(spec, QLatin1String(slot ? "twice" : "unknown field"), field.trimmed(),
                              QLatin1String(kForm));
            return false;
        }
        if (!ok || !std::isfinite(value) || value < 0) {
            *error = QStringLiteral("bad --panel-response %1: %2 needs a number of 0 or more; %3")
                         .arg(spec, key, QLatin1String(kForm));
            return false;
        }
        seen << key;
        *slot = value;
    }
    if (!(r.gamma > 0 && r.gamma <= kMaxGamma)) {
        *error = QStringLiteral("bad --panel-response %1: gamma must be above 0 and at most %2")
                     .arg(spec)
                     .arg(kMaxGamma);
        return false;
    }
    if (!(r.white > r.black)) {
        *error = QStringLiteral("bad --panel-response %1: white must be above black").arg(spec);
        return false;
    }
    *response = r;
    return true;
}

double spotLuminance(const PanelResponse &response, const PanelState &panel)
{
    if (!panel.outputOn)
        return 0;
    if (panel.frame.isNull())
        return response.black;
    std::array<double, 256> byLevel{};
    for (int g = 0; g < 256; ++g)
        byLevel[size_t(g)] =
            response.black + (response.white - response.black) * std::pow(g / 255.0, response.gamma);
    const int first = (panel.frame.width() - kMeterSpot) / 2;
    double sum = 0;
    for (int y = first; y < first + kMeterSpot; ++y) {
        const uchar *row = panel.frame.constScanLine(y);
        for (int x = first; x < first + kMeterSpot; ++x)
            sum += byLevel[row[x]];
    }
    return sum / (kMeterSpot * kMeterSpot);
}

QByteArray meterLine(double Y)
{
    const double X = kWhiteX / kWhiteY * Y;
    const double Z = (1 - kWhiteX - kWhiteY) / kWhiteY * Y;
    return QStringLiteral("Result is XYZ: %1 %2 %3, Yxy: %2 %4 %5\n")
        .arg(X, 0, 'f', 6)
        .arg(Y, 0, 'f', 6)
        .arg(Z, 0, 'f', 6)
        .arg(kWhiteX, 0, 'f', 4)
        .arg(kWhiteY, 0, 'f', 4)
        .toLatin1();
}

PanelMeter::PanelMeter(const PanelResponse &response) : m_response(response), m_random(std::random_device{}())
{
}

double PanelMeter::read(const PanelState &panel)
{
    double Y = spotLuminance(m_response, panel);
    if (m_response.noise > 0)
        Y += std::normal_distribution<double>(0, m_response.noise)(m_random);
    return Y;
}

} // namespace emulator
