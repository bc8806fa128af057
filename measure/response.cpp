#include "response.h"

#include <pattern.h>

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace Measure {

namespace {

constexpr double kMinTargetGamma = 0.1;
constexpr double kMaxTargetGamma = 10.0;
const QLatin1String kLinear("linear");
const QLatin1String kGammaPrefix("gamma:");

bool parseLevel(const QString &text, int min, int *value)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,3}$"));
    if (!digits.match(text.trimmed()).hasMatch())
        return false;
    const int v = text.trimmed().toInt();
    if (v < min || v > Patterns::kMaxLevel)
        return false;
    *value = v;
    return true;
}

QJsonArray numbers(const QList<double> &values)
{
    QJsonArray a;
    for (double v : values)
        a.append(jsonNumber(v));
    return a;
}

QByteArray csvNumber(double v)
{
    return std::isfinite(v) ? QByteArray::number(v, 'g', 8) : QByteArray();
}

// Indices of the levels from the lowest to the highest.
QList<int> byLevel(const QList<int> &levels)
{
    QList<int> order(levels.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return levels[a] < levels[b]; });
    return order;
}

} // namespace

QJsonValue jsonNumber(double v)
{
    return std::isfinite(v) ? QJsonValue(v) : QJsonValue(QJsonValue::Null);
}

bool parseLevels(const QString &text, QList<int> *levels, QString *error)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    int from = 0, to = 0, step = 0;
    const char *form = "; the form is FROM:TO:STEP, e.g. 0:255:16";
    if (parts.size() != 3) {
        *error = QStringLiteral("bad --levels %1%2").arg(text, QLatin1String(form));
        return false;
    }
    if (!parseLevel(parts[0], 0, &from) || !parseLevel(parts[1], 0, &to)) {
        *error = QStringLiteral("bad --levels %1: FROM and TO are gray levels from 0 to 255%2")
                     .arg(text, QLatin1String(form));
        return false;
    }
    if (!parseLevel(parts[2], 1, &step)) {
        *error = QStringLiteral("bad --levels %1: STEP is a whole number from 1 to 255%2")
                     .arg(text, QLatin1String(form));
        return false;
    }
    *levels = Patterns::sweepLevels(from, to, step);
    return true;
}

QList<int> defaultLevels()
{
    return Patterns::sweepLevels(kDefaultFrom, kDefaultTo, kDefaultStep);
}

std::optional<double> fitGamma(const QList<int> &levels, const QList<double> &Y, double black, double white)
{
    const double span = white - black;
    if (!(span > 0))
        return std::nullopt;
    double sw = 0, sx = 0, sy = 0;
    struct Point
    {
        double x, y, w;
    };
    QList<Point> points;
    for (qsizetype i = 0; i < levels.size() && i < Y.size(); ++i) {
        const int level = levels[i];
        if (level <= 0 || level >= Patterns::kMaxLevel)
            continue;
        const double n = (Y[i] - black) / span;
        if (!(n > kFitFloor))
            continue;
        const Point p{std::log(level / double(Patterns::kMaxLevel)), std::log(n), n * n};
        points << p;
        sw += p.w;
        sx += p.w * p.x;
        sy += p.w * p.y;
    }
    if (points.size() < 2)
        return std::nullopt;
    const double mx = sx / sw, my = sy / sw;
    double sxx = 0, sxy = 0;
    for (const Point &p : points) {
        sxx += p.w * (p.x - mx) * (p.x - mx);
        sxy += p.w * (p.x - mx) * (p.y - my);
    }
    if (!(sxx > 0))
        return std::nullopt; // one level, measured twice
    return sxy / sxx;
}

Response analyseResponse(const QList<int> &levels, const QList<Reading> &readings)
{
    Response r;
    r.levels = levels;
    for (const Reading &reading : readings) {
        r.Y << reading.Y;
        r.x << reading.x;
        r.y << reading.y;
    }
    if (levels.isEmpty() || levels.size() != readings.size())
        return r;
    const QList<int> order = byLevel(levels);
    r.black = r.Y[order.first()];
    r.white = r.Y[order.last()];
    r.contrast = r.black > 0 ? r.white / r.black : qInf();
    r.monotonic = true;
    for (qsizetype i = 1; i < order.size(); ++i)
        if (r.Y[order[i]] < r.Y[order[i - 1]])
            r.monotonic = false;
    r.gamma = fitGamma(levels, r.Y, r.black, r.white);
    return r;
}

QString Target::text() const
{
    if (gamma == 1.0)
        return kLinear;
    return kGammaPrefix + QString::number(gamma, 'g', 6);
}

bool parseTarget(const QString &text, Target *target, QString *error)
{
    const QString t = text.trimmed().toLower();
    if (t == kLinear) {
        target->gamma = 1.0;
        return true;
    }
    bool ok = false;
    const double g = t.startsWith(kGammaPrefix) ? t.mid(kGammaPrefix.size()).toDouble(&ok) : 0;
    if (!ok || !(g >= kMinTargetGamma && g <= kMaxTargetGamma)) {
        *error = QStringLiteral("bad --target %1: use gamma:G (G from %2 to %3, e.g. gamma:2.2) or linear")
                     .arg(text)
                     .arg(kMinTargetGamma)
                     .arg(kMaxTargetGamma);
        return false;
    }
    target->gamma = g;
    return true;
}

double targetLuminance(const Target &target, int level, double black, double white)
{
    return black + (white - black) * std::pow(level / double(Patterns::kMaxLevel), target.gamma);
}

double targetErrorPercent(const Response &response, const Target &target)
{
    if (!(response.white > 0))
        return qQNaN();
    double worst = 0;
    for (qsizetype i = 0; i < response.levels.size() && i < response.Y.size(); ++i) {
        const double want = targetLuminance(target, response.levels[i], response.black, response.white);
        worst = std::max(worst, std::abs(response.Y[i] - want));
    }
    return 100.0 * worst / response.white;
}

QJsonObject toJson(const Response &response)
{
    QJsonArray levels;
    for (int l : response.levels)
        levels.append(l);
    QJsonObject o;
    o[QLatin1String("levels")] = levels;
    o[QLatin1String("Y")] = numbers(response.Y);
    o[QLatin1String("x")] = numbers(response.x);
    o[QLatin1String("y")] = numbers(response.y);
    o[QLatin1String("black")] = jsonNumber(response.black);
    o[QLatin1String("white")] = jsonNumber(response.white);
    o[QLatin1String("contrast")] = jsonNumber(response.contrast);
    o[QLatin1String("monotonic")] = response.monotonic;
    o[QLatin1String("gamma")] = response.gamma ? jsonNumber(*response.gamma) : QJsonValue(QJsonValue::Null);
    return o;
}

QByteArray toCsv(const Response &response)
{
    QByteArray out("level,Y,x,y\n");
    for (qsizetype i = 0; i < response.levels.size() && i < response.Y.size(); ++i) {
        out += QByteArray::number(response.levels[i]) + ',' + csvNumber(response.Y[i]) + ',' +
               csvNumber(response.x.value(i, qQNaN())) + ',' + csvNumber(response.y.value(i, qQNaN())) + '\n';
    }
    return out;
}

} // namespace Measure
