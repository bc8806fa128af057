#pragma once
// The panel's gray response: readings at full-field gray levels, its black and white, contrast,
// whether it rises, and its gamma; the target a correction aims at and how far a response is off it.

#include "meter.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace Measure {

// The default steps: 0 to 255 by 16, 17 levels (255 is always the last).
constexpr int kDefaultFrom = 0;
constexpr int kDefaultTo = 255;
constexpr int kDefaultStep = 16;
// A level takes part in the fit only when its normalised luminance is above this.
constexpr double kFitFloor = 0.01;

// "FROM:TO:STEP" (0-255, 0-255, 1 or more; either way; TO is always measured). False with
// `error` naming the field otherwise.
bool parseLevels(const QString &text, QList<int> *levels, QString *error);
QList<int> defaultLevels();

struct Response
{
    QList<int> levels;         // as measured
    QList<double> Y, x, y;     // one per level; x and y NaN where the meter gave no chromaticity
    double black = qQNaN();    // Y at the lowest level
    double white = qQNaN();    // Y at the highest level
    double contrast = qQNaN(); // white / black; infinite for a black of 0 or less
    bool monotonic = false;    // Y never falls as the level rises
    std::optional<double> gamma;
};

// `levels` and `readings` pair up one to one (at least one).
Response analyseResponse(const QList<int> &levels, const QList<Reading> &readings);

// The gamma: the slope of the least-squares line through (ln(L/255), ln(n)), n = (Y - black) /
// (white - black), over the levels strictly between 0 and 255 with n above kFitFloor. Each point is
// weighted by n², the inverse of its variance for a meter whose noise does not grow with the
// luminance: near black a reading's logarithm is mostly noise. Without noise the weights change
// nothing (the points lie on the line). Empty with fewer than two such levels.
std::optional<double> fitGamma(const QList<int> &levels, const QList<double> &Y, double black, double white);

// What a corrected panel should give: black + (white - black) * (L / 255)^gamma.
struct Target
{
    double gamma = 2.2;
    QString text() const; // "gamma:2.2", or "linear" for 1
};
// "gamma:G" (G from 0.1 to 10) or "linear".
bool parseTarget(const QString &text, Target *target, QString *error);
double targetLuminance(const Target &target, int level, double black, double white);
// The largest difference between the response and the target (through the response's own black and
// white), in percent of its white.
double targetErrorPercent(const Response &response, const Target &target);

// The value as JSON; null when it is not a number or infinite.
QJsonValue jsonNumber(double v);
// The report's fields `levels`, `Y`, `x`, `y`, `black`, `white`, `contrast`, `monotonic`, `gamma`
// (a value that is not a number, or infinite, is null).
QJsonObject toJson(const Response &response);
// "level,Y,x,y", one line per level, the chromaticity empty where there was none.
QByteArray toCsv(const Response &response);

} // namespace Measure
