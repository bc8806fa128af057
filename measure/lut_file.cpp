#include "lut_file.h"

#include <pattern.h>
#include <render.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <map>

namespace Measure {

namespace {

const QLatin1String kTargetComment("target ");
constexpr int kBisections = 60;

// Pool adjacent violators: the closest non-decreasing sequence in least squares.
QList<double> nonDecreasing(const QList<double> &y)
{
    struct Block
    {
        double sum;
        int count;
        double mean() const { return sum / count; }
    };
    QList<Block> blocks;
    for (double v : y) {
        blocks << Block{v, 1};
        while (blocks.size() > 1 && blocks[blocks.size() - 2].mean() > blocks.last().mean()) {
            const Block last = blocks.takeLast();
            blocks.last().sum += last.sum;
            blocks.last().count += last.count;
        }
    }
    QList<double> out;
    for (const Block &b : blocks)
        for (int i = 0; i < b.count; ++i)
            out << b.mean();
    return out;
}

// A monotone piecewise cubic through (x, y): x rising, y never falling (Fritsch and Carlson's slopes
// with the three-point ends of PCHIP), so that it never overshoots between readings.
class MonotoneCurve
{
  public:
    MonotoneCurve(QList<double> x, QList<double> y) : m_x(std::move(x)), m_y(std::move(y))
    {
        const qsizetype n = m_x.size();
        QList<double> h(n - 1), d(n - 1);
        for (qsizetype k = 0; k + 1 < n; ++k) {
            h[k] = m_x[k + 1] - m_x[k];
            d[k] = (m_y[k + 1] - m_y[k]) / h[k];
        }
        m_m = QList<double>(n, 0.0);
        if (n == 2) {
            m_m[0] = m_m[1] = d[0];
            return;
        }
        for (qsizetype k = 1; k + 1 < n; ++k) {
            if (d[k - 1] > 0 && d[k] > 0) {
                const double w1 = 2 * h[k] + h[k - 1], w2 = h[k] + 2 * h[k - 1];
                m_m[k] = (w1 + w2) / (w1 / d[k - 1] + w2 / d[k]);
            }
        }
        m_m[0] = endSlope(h[0], h[1], d[0], d[1]);
        m_m[n - 1] = endSlope(h[n - 2], h[n - 3], d[n - 2], d[n - 3]);
    }

    double operator()(double x) const
    {
        const qsizetype n = m_x.size();
        if (x <= m_x.first())
            return m_y.first();
        if (x >= m_x.last())
            return m_y.last();
        qsizetype k = std::upper_bound(m_x.begin(), m_x.end(), x) - m_x.begin() - 1;
        k = std::clamp<qsizetype>(k, 0, n - 2);
        const double h = m_x[k + 1] - m_x[k], t = (x - m_x[k]) / h;
        const double t2 = t * t, t3 = t2 * t;
        return (2 * t3 - 3 * t2 + 1) * m_y[k] + (t3 - 2 * t2 + t) * h * m_m[k] +
               (-2 * t3 + 3 * t2) * m_y[k + 1] + (t3 - t2) * h * m_m[k + 1];
    }

    // The lowest x whose value reaches `value`.
    double inverse(double value) const
    {
        double lo = m_x.first(), hi = m_x.last();
        if (value <= (*this)(lo))
            return lo;
        for (int i = 0; i < kBisections; ++i) {
            const double mid = (lo + hi) / 2;
            ((*this)(mid) < value ? lo : hi) = mid;
        }
        return hi;
    }

  private:
    static double endSlope(double h0, double h1, double d0, double d1)
    {
        double m = ((2 * h0 + h1) * d0 - h0 * d1) / (h0 + h1);
        if (m * d0 <= 0)
            m = 0;
        else if (d0 * d1 <= 0 && std::abs(m) > 3 * std::abs(d0))
            m = 3 * d0;
        return m;
    }

    QList<double> m_x, m_y, m_m;
};

} // namespace

quint32 lutChecksum(const Media::GrayTable &table)
{
    return Patterns::crc32(table.data(), qsizetype(table.size()));
}

QString lutLabel(const Media::GrayLut &lut)
{
    return QStringLiteral("%1 (crc32 %2)").arg(lut.name, Patterns::checksumText(lut.checksum));
}

bool parseLut(const QByteArray &text, const QString &name, LutFile *out, QString *error)
{
    static const QRegularExpression integer(QStringLiteral("^[0-9]{1,3}$"));
    LutFile file;
    int count = 0;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int lineNo = int(i) + 1;
        QString line = QString::fromUtf8(lines[i]);
        const qsizetype hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0) {
            const QString comment = line.mid(hash + 1).trimmed();
            if (comment.startsWith(kTargetComment)) {
                Target t;
                QString ignored;
                if (parseTarget(comment.mid(kTargetComment.size()), &t, &ignored))
                    file.target = t;
            }
            line.truncate(hash);
        }
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        if (!integer.match(line).hasMatch() || line.toInt() > Patterns::kMaxLevel) {
            *error = QStringLiteral("%1 line %2: \"%3\" is not a gray level (a whole number from 0 to 255)")
                         .arg(name)
                         .arg(lineNo)
                         .arg(line.left(40));
            return false;
        }
        if (count == Media::kGrayLevels) {
            *error = QStringLiteral("%1 line %2: more than %3 levels")
                         .arg(name)
                         .arg(lineNo)
                         .arg(Media::kGrayLevels);
            return false;
        }
        file.lut.table[size_t(count++)] = std::uint8_t(line.toInt());
    }
    if (count != Media::kGrayLevels) {
        *error = QStringLiteral("%1 holds %2 levels; a LUT has one for each of the %3 gray levels")
                     .arg(name)
                     .arg(count)
                     .arg(Media::kGrayLevels);
        return false;
    }
    file.lut.name = name;
    file.lut.checksum = lutChecksum(file.lut.table);
    *out = file;
    return true;
}

bool readLutFile(const QString &path, LutFile *out, QString *error)
{
    // A LUT is 256 short lines: anything much longer is not one, and is not read whole.
    constexpr qint64 kMaxLutFileSize = 1024 * 1024;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the LUT %1: %2").arg(path, f.errorString());
        return false;
    }
    if (f.size() > kMaxLutFileSize) {
        *error = QStringLiteral("%1 is not a LUT: %2 bytes").arg(path).arg(f.size());
        return false;
    }
    return parseLut(f.readAll(), QFileInfo(path).fileName(), out, error);
}

QByteArray lutText(const Media::GrayTable &table, const std::optional<Target> &target,
                   const QStringList &comments)
{
    QByteArray out("# Vexora gray LUT: the drive level for gray 0 to 255, one per line\n");
    if (target)
        out += "# " + QString(kTargetComment).toUtf8() + target->text().toUtf8() + '\n';
    for (const QString &c : comments)
        out += "# " + c.toUtf8() + '\n';
    for (const std::uint8_t v : table)
        out += QByteArray::number(v) + '\n';
    return out;
}

std::optional<Media::GrayTable> correctionLut(const Response &response, const Target &target, QString *error)
{
    // One reading per level (the mean where a level was measured twice), from the lowest level up.
    std::map<int, std::pair<double, int>> byLevel;
    for (qsizetype i = 0; i < response.levels.size() && i < response.Y.size(); ++i) {
        auto &slot = byLevel[response.levels[i]];
        slot.first += response.Y[i];
        slot.second += 1;
    }
    if (byLevel.size() < 2) {
        *error = QStringLiteral("a LUT needs readings at two gray levels at least");
        return std::nullopt;
    }
    QList<double> x, y;
    for (const auto &[level, sum] : byLevel) {
        x << level;
        y << sum.first / sum.second;
    }
    y = nonDecreasing(y);
    const double black = y.first(), white = y.last();
    if (!(white > black)) {
        *error = QStringLiteral("the panel's white (%1 cd/m²) is not brighter than its black (%2 cd/m²): "
                                "nothing to correct")
                     .arg(white)
                     .arg(black);
        return std::nullopt;
    }
    const MonotoneCurve curve(x, y);
    Media::GrayTable table{};
    int previous = 0;
    for (int g = 0; g < Media::kGrayLevels; ++g) {
        const double want = targetLuminance(target, g, black, white);
        int level = int(std::lround(curve.inverse(want)));
        level = std::clamp(level, previous, Patterns::kMaxLevel);
        table[size_t(g)] = std::uint8_t(level);
        previous = level;
    }
    return table;
}

bool saveWhole(const QString &path, const QByteArray &data, QString *error)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

} // namespace Measure
