#include "response_plot.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace Cli {

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 500;
constexpr double kLeft = 70, kRight = 20, kTop = 40, kBottom = 50;
constexpr int kFitPoints = 128;
constexpr int kTicks = 5;
const QColor kReadings(0x20, 0x60, 0xc0);
const QColor kFit(0xd0, 0x60, 0x20);
const QColor kGrid(0xdd, 0xdd, 0xdd);

// What is drawn, in panel coordinates, for either way of drawing it.
struct Drawing
{
    QString title;
    QList<QPointF> readings; // level, Y
    QList<QPointF> fit;
    double top = 1;
    QPointF at(QPointF p) const
    {
        const double w = kWidth - kLeft - kRight, h = kHeight - kTop - kBottom;
        return {kLeft + p.x() / 255.0 * w, kTop + h - p.y() / top * h};
    }
};

Drawing drawing(const Measure::Response &r)
{
    Drawing d;
    QList<int> order(r.Y.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return r.levels[a] < r.levels[b]; });
    double top = 0;
    for (int i : order) {
        d.readings << QPointF(r.levels[i], r.Y[i]);
        top = std::max(top, r.Y[i]);
    }
    if (r.gamma) {
        for (int i = 0; i <= kFitPoints; ++i) {
            const double level = 255.0 * i / kFitPoints;
            d.fit << QPointF(level, r.black + (r.white - r.black) * std::pow(level / 255.0, *r.gamma));
        }
    }
    d.top = top > 0 ? top * 1.05 : 1;
    d.title = r.gamma ? QStringLiteral("gamma %1, black %2 cd/m², white %3 cd/m²")
                            .arg(*r.gamma, 0, 'f', 3)
                            .arg(r.black, 0, 'f', 3)
                            .arg(r.white, 0, 'f', 2)
                      : QStringLiteral("no gamma (too few levels above black)");
    return d;
}

QByteArray png(const Drawing &d)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(kGrid);
    for (int i = 0; i <= kTicks; ++i) {
        const QPointF a = d.at({0, d.top * i / kTicks}), b = d.at({255, d.top * i / kTicks});
        p.drawLine(a, b);
        const QPointF c = d.at({255.0 * i / kTicks, 0}), e = d.at({255.0 * i / kTicks, d.top});
        p.drawLine(c, e);
    }
    p.setPen(Qt::black);
    for (int i = 0; i <= kTicks; ++i) {
        p.drawText(QRectF(0, d.at({0, d.top * i / kTicks}).y() - 8, kLeft - 6, 16),
                   Qt::AlignRight | Qt::AlignVCenter, QString::number(d.top * i / kTicks, 'g', 4));
        p.drawText(QRectF(d.at({255.0 * i / kTicks, 0}).x() - 20, kHeight - kBottom + 4, 40, 16),
                   Qt::AlignCenter, QString::number(qRound(255.0 * i / kTicks)));
    }
    p.drawText(QRectF(0, 8, kWidth, 24), Qt::AlignCenter, d.title);
    p.drawText(QRectF(0, kHeight - 24, kWidth, 20), Qt::AlignCenter, QStringLiteral("gray level"));
    p.drawText(QRectF(4, kTop - 24, kLeft + 80, 16), Qt::AlignLeft, QStringLiteral("Y (cd/m²)"));
    QPolygonF fit;
    for (const QPointF &f : d.fit)
        fit << d.at(f);
    p.setPen(QPen(kFit, 1.5, Qt::DashLine));
    p.drawPolyline(fit);
    QPolygonF line;
    for (const QPointF &r : d.readings)
        line << d.at(r);
    p.setPen(QPen(kReadings, 1.5));
    p.drawPolyline(line);
    p.setBrush(kReadings);
    for (const QPointF &q : line)
        p.drawEllipse(q, 3.5, 3.5);
    p.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

QString points(const QList<QPointF> &list, const Drawing &d)
{
    QStringList out;
    for (const QPointF &p : list) {
        const QPointF q = d.at(p);
        out << QStringLiteral("%1,%2").arg(q.x(), 0, 'f', 1).arg(q.y(), 0, 'f', 1);
    }
    return out.join(QLatin1Char(' '));
}

QByteArray svg(const Drawing &d)
{
    QString s = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" "
                               "font-family=\"sans-serif\" font-size=\"12\">\n"
                               "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n")
                    .arg(kWidth)
                    .arg(kHeight);
    for (int i = 0; i <= kTicks; ++i) {
        const QPointF a = d.at({0, d.top * i / kTicks}), b = d.at({255, d.top * i / kTicks});
        const QPointF c = d.at({255.0 * i / kTicks, 0}), e = d.at({255.0 * i / kTicks, d.top});
        s += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%4\" stroke=\"%5\"/>\n")
                 .arg(a.x())
                 .arg(a.y())
                 .arg(b.x())
                 .arg(b.y())
                 .arg(kGrid.name());
        s += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%4\" stroke=\"%5\"/>\n")
                 .arg(c.x())
                 .arg(c.y())
                 .arg(e.x())
                 .arg(e.y())
                 .arg(kGrid.name());
        s += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"end\">%3</text>\n")
                 .arg(kLeft - 6)
                 .arg(a.y() + 4)
                 .arg(QString::number(d.top * i / kTicks, 'g', 4));
        s += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"middle\">%3</text>\n")
                 .arg(c.x())
                 .arg(kHeight - kBottom + 16)
                 .arg(qRound(255.0 * i / kTicks));
    }
    s += QStringLiteral("<text x=\"%1\" y=\"24\" text-anchor=\"middle\">%2</text>\n")
             .arg(kWidth / 2)
             .arg(d.title.toHtmlEscaped());
    s += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"middle\">gray level</text>\n")
             .arg(kWidth / 2)
             .arg(kHeight - 10);
    s += QStringLiteral("<text x=\"4\" y=\"%1\">Y (cd/m²)</text>\n").arg(kTop - 12);
    s += QStringLiteral("<polyline fill=\"none\" stroke=\"%1\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\" "
                        "points=\"%2\"/>\n")
             .arg(kFit.name(), points(d.fit, d));
    s += QStringLiteral("<polyline fill=\"none\" stroke=\"%1\" stroke-width=\"1.5\" points=\"%2\"/>\n")
             .arg(kReadings.name(), points(d.readings, d));
    for (const QPointF &r : d.readings) {
        const QPointF q = d.at(r);
        s += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"3.5\" fill=\"%3\"/>\n")
                 .arg(q.x(), 0, 'f', 1)
                 .arg(q.y(), 0, 'f', 1)
                 .arg(kReadings.name());
    }
    s += QStringLiteral("</svg>\n");
    return s.toUtf8();
}

} // namespace

QByteArray plotResponse(const Measure::Response &response, PlotFormat format)
{
    const Drawing d = drawing(response);
    return format == PlotFormat::Png ? png(d) : svg(d);
}

} // namespace Cli
