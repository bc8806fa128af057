#include "measure_panel.h"

#include "file_chooser.h"
#include "last_folder.h"

#include <lut_file.h>
#include <panel_session.h>

#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QProgressBar>
#include <QPushButton>
#include <QScatterSeries>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QValueAxis>

#include <cmath>

namespace {

const char *const kTitle = "Vexora measurement";
const char *const kCsv = "CSV";
const char *const kJson = "JSON";
const char *const kPng = "PNG";
const char *const kLutFilter = "LUT files (*.lut *.txt);;All files (*)";
// Small enough that the window fits beside the main one on a 1920 x 1080 screen; it grows with the
// window.
constexpr int kChartWidth = 380;
constexpr int kChartHeight = 280;

QString number(double v, int decimals)
{
    return std::isfinite(v) ? QString::number(v, 'f', decimals) : QStringLiteral("-");
}

} // namespace

MeasurePanel::MeasurePanel(Session::PanelSession &session, LastFolder &folder, QWidget *parent)
    : QWidget(parent, Qt::Window), m_session(session), m_folder(folder)
{
    setObjectName(QStringLiteral("measurePanel"));
    setWindowTitle(QLatin1String(kTitle));
    build();
}

MeasurePanel::~MeasurePanel() = default;

void MeasurePanel::build()
{
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_meter = new QLineEdit(this);
    m_meter->setObjectName(QStringLiteral("lineEdit_meter"));
    m_meter->setPlaceholderText(QLatin1String(kMeterHint));
    m_meter->setToolTip(
        QStringLiteral("The command that takes one reading and prints it; run without a shell."));
    form->addRow(QStringLiteral("Meter"), m_meter);

    auto *steps = new QHBoxLayout;
    m_levels = new QLineEdit(QLatin1String(kDefaultLevels), this);
    m_levels->setObjectName(QStringLiteral("lineEdit_levels"));
    m_levels->setToolTip(QStringLiteral("FROM:TO:STEP; TO is always measured"));
    m_settle = new QDoubleSpinBox(this);
    m_settle->setObjectName(QStringLiteral("spinBox_settle"));
    m_settle->setRange(0, std::chrono::duration<double>(Measure::kMaxSettle).count());
    m_settle->setDecimals(2);
    m_settle->setSingleStep(0.1);
    m_settle->setSuffix(QStringLiteral(" s"));
    m_settle->setValue(std::chrono::duration<double>(Measure::kDefaultSettle).count());
    m_settle->setToolTip(QStringLiteral("How long each level is on the panel before it is read"));
    m_count = new QSpinBox(this);
    m_count->setObjectName(QStringLiteral("spinBox_count"));
    m_count->setRange(1, Measure::kMaxCount);
    m_count->setValue(Measure::kDefaultCount);
    m_count->setToolTip(QStringLiteral("Readings per level; their mean is the level's luminance"));
    m_raw = new QCheckBox(QStringLiteral("Past the LUT"), this);
    m_raw->setObjectName(QStringLiteral("checkBox_raw"));
    m_raw->setToolTip(QStringLiteral("Show the levels as raw:gray:L, the panel's own response"));
    steps->addWidget(m_levels, 1);
    steps->addWidget(m_raw);
    form->addRow(QStringLiteral("Levels"), steps);
    auto *reading = new QHBoxLayout;
    reading->addWidget(m_settle, 1);
    reading->addWidget(new QLabel(QStringLiteral("Count"), this));
    reading->addWidget(m_count, 1);
    form->addRow(QStringLiteral("Settle"), reading);
    layout->addLayout(form);

    auto *run = new QHBoxLayout;
    m_start = new QPushButton(QLatin1String(kStart), this);
    m_start->setObjectName(QStringLiteral("pushButton_measure"));
    m_start->setToolTip(
        QStringLiteral("Shows each level full-field and reads it; Stop puts the panel back as it was"));
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progressBar_measure"));
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    run->addWidget(m_start);
    run->addWidget(m_progress, 1);
    layout->addLayout(run);
    connect(m_start, &QPushButton::clicked, this, &MeasurePanel::toggle);

    m_chart = new QChart;
    m_chart->legend()->setAlignment(Qt::AlignBottom);
    m_points = new QScatterSeries;
    m_points->setName(QStringLiteral("measured"));
    m_points->setMarkerSize(7);
    m_line = new QLineSeries;
    m_line->setName(QStringLiteral("Y"));
    m_fit = new QLineSeries;
    m_fit->setName(QStringLiteral("gamma fit"));
    QPen dashed(Qt::DashLine);
    dashed.setWidthF(1.5);
    dashed.setColor(QColor(0xd0, 0x60, 0x20));
    m_fit->setPen(dashed);
    m_axisX = new QValueAxis;
    m_axisX->setTitleText(QStringLiteral("gray level"));
    m_axisX->setRange(0, 255);
    m_axisX->setLabelFormat(QStringLiteral("%d"));
    m_axisX->setTickCount(6);
    m_axisY = new QValueAxis;
    m_axisY->setTitleText(QStringLiteral("Y (cd/m²)"));
    m_axisY->setRange(0, 1);
    m_chart->addAxis(m_axisX, Qt::AlignBottom);
    m_chart->addAxis(m_axisY, Qt::AlignLeft);
    for (QXYSeries *s : {static_cast<QXYSeries *>(m_line), static_cast<QXYSeries *>(m_points),
                         static_cast<QXYSeries *>(m_fit)}) {
        m_chart->addSeries(s);
        s->attachAxis(m_axisX);
        s->attachAxis(m_axisY);
    }
    m_chartView = new QChartView(m_chart, this);
    m_chartView->setObjectName(QStringLiteral("chartView_response"));
    m_chartView->setRenderHint(QPainter::Antialiasing);
    m_chartView->setMinimumSize(kChartWidth, kChartHeight);
    layout->addWidget(m_chartView, 1);

    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("label_summary"));
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long line wraps instead of widening the window past the screen.
    m_summary->setWordWrap(true);
    layout->addWidget(m_summary);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("label_message"));
    m_message->setWordWrap(true);
    layout->addWidget(m_message);

    auto *saves = new QHBoxLayout;
    m_saveCsv = new QPushButton(QStringLiteral("Save CSV"), this);
    m_saveCsv->setObjectName(QStringLiteral("pushButton_saveCsv"));
    m_saveJson = new QPushButton(QStringLiteral("Save JSON"), this);
    m_saveJson->setObjectName(QStringLiteral("pushButton_saveJson"));
    m_savePng = new QPushButton(QStringLiteral("Save PNG"), this);
    m_savePng->setObjectName(QStringLiteral("pushButton_savePng"));
    m_saveCsv->setToolTip(QStringLiteral("level,Y,x,y, one line per level"));
    m_saveJson->setToolTip(QStringLiteral(
        "levels, Y, x, y, black, white, contrast, monotonic and gamma, as vexora-cli writes them"));
    m_savePng->setToolTip(QStringLiteral("The chart as drawn"));
    for (QPushButton *b : {m_saveCsv, m_saveJson, m_savePng}) {
        b->setEnabled(false);
        saves->addWidget(b);
    }
    saves->addStretch(1);
    layout->addLayout(saves);
    connect(m_saveCsv, &QPushButton::clicked, this, [this] { save(kCsv); });
    connect(m_saveJson, &QPushButton::clicked, this, [this] { save(kJson); });
    connect(m_savePng, &QPushButton::clicked, this, [this] { save(kPng); });

    auto *lut = new QHBoxLayout;
    auto *chooseLutButton = new QPushButton(QStringLiteral("LUT..."), this);
    chooseLutButton->setObjectName(QStringLiteral("pushButton_lut"));
    chooseLutButton->setToolTip(
        QStringLiteral("A gray LUT file: 256 levels 0-255, one per line, # comments"));
    m_lutName = new QLabel(QStringLiteral("no LUT"), this);
    m_lutName->setObjectName(QStringLiteral("label_lut"));
    m_lutName->setWordWrap(true);
    m_lutOn = new QCheckBox(QStringLiteral("LUT on"), this);
    m_lutOn->setObjectName(QStringLiteral("checkBox_lut"));
    m_lutOn->setEnabled(false);
    m_lutOn->setToolTip(QStringLiteral("The chosen LUT on every frame the board gets (raw: patterns and the "
                                       "\"All ON\" / \"Checker ON\" frames excepted)"));
    lut->addWidget(chooseLutButton);
    lut->addWidget(m_lutName, 1);
    lut->addWidget(m_lutOn);
    layout->addLayout(lut);
    connect(chooseLutButton, &QPushButton::clicked, this, &MeasurePanel::pickLut);
    connect(m_lutOn, &QCheckBox::toggled, this,
            [this](bool on) { emit lutChanged(on ? m_lut : std::nullopt); });
}

QString MeasurePanel::meterCommand() const
{
    return m_meter->text();
}

void MeasurePanel::setMeterCommand(const QString &command)
{
    m_meter->setText(command);
}

bool MeasurePanel::lutOn() const
{
    return m_lutOn->isChecked();
}

void MeasurePanel::setLutOn(bool on)
{
    m_lutOn->setChecked(on && m_lut.has_value());
}

void MeasurePanel::closeEvent(QCloseEvent *event)
{
    if (m_measurement)
        m_measurement->stop();
    QWidget::closeEvent(event);
}

void MeasurePanel::toggle()
{
    if (m_measurement)
        m_measurement->stop();
    else
        begin();
}

void MeasurePanel::begin()
{
    Measure::RunOptions options;
    QString error;
    if (!Measure::parseMeterCommand(m_meter->text(), &options.meter, &error) ||
        !Measure::parseLevels(m_levels->text(), &options.levels, &error)) {
        showMessage(error, true);
        return;
    }
    options.settle = std::chrono::milliseconds(std::llround(m_settle->value() * 1000));
    options.count = m_count->value();
    options.raw = m_raw->isChecked();
    m_result = Measure::RunResult();
    m_result.levels = options.levels;
    redraw();
    m_progress->setRange(0, int(options.levels.size()));
    m_progress->setValue(0);
    showMessage(QStringLiteral("measuring with %1").arg(options.meter.text), false);
    m_measurement = std::make_unique<Measure::Measurement>(&m_session, options);
    connect(m_measurement.get(), &Measure::Measurement::levelRead, this, &MeasurePanel::onLevel);
    connect(m_measurement.get(), &Measure::Measurement::finished, this, &MeasurePanel::onFinished);
    m_start->setText(QLatin1String(kStop));
    for (QWidget *w :
         {static_cast<QWidget *>(m_meter), static_cast<QWidget *>(m_levels), static_cast<QWidget *>(m_settle),
          static_cast<QWidget *>(m_count), static_cast<QWidget *>(m_raw)})
        w->setEnabled(false);
    emit measuringChanged(true);
    m_measurement->start();
}

void MeasurePanel::onLevel(int index, int total, int, const Measure::Reading &mean)
{
    m_result.readings << mean;
    m_progress->setRange(0, total);
    m_progress->setValue(index + 1);
    redraw();
}

void MeasurePanel::onFinished(const Measure::RunResult &result)
{
    m_result = result;
    // The run may still be on the stack that emitted this: let it return first.
    m_measurement.release()->deleteLater();
    m_start->setText(QLatin1String(kStart));
    for (QWidget *w :
         {static_cast<QWidget *>(m_meter), static_cast<QWidget *>(m_levels), static_cast<QWidget *>(m_settle),
          static_cast<QWidget *>(m_count), static_cast<QWidget *>(m_raw)})
        w->setEnabled(true);
    redraw();
    if (result.ok())
        showMessage(QStringLiteral("measured %1 levels").arg(result.levels.size()), false);
    else
        showMessage(result.error, true);
    emit measuringChanged(false);
}

void MeasurePanel::redraw()
{
    const Measure::Response r = m_result.response();
    QList<QPointF> points;
    double top = 0;
    // The curve in level order, as far as it was measured.
    QList<int> order;
    for (qsizetype i = 0; i < r.Y.size(); ++i)
        order << int(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return r.levels[a] < r.levels[b]; });
    for (int i : order) {
        points << QPointF(r.levels[i], r.Y[i]);
        top = std::max(top, r.Y[i]);
    }
    m_points->replace(points);
    m_line->replace(points);
    QList<QPointF> fit;
    const bool complete = !r.Y.isEmpty() && r.Y.size() == r.levels.size();
    if (complete && r.gamma) {
        for (int i = 0; i <= kFitPoints; ++i) {
            const double level = 255.0 * i / kFitPoints;
            fit << QPointF(level, r.black + (r.white - r.black) * std::pow(level / 255.0, *r.gamma));
        }
    }
    m_fit->replace(fit);
    m_fit->setName(r.gamma && complete ? QStringLiteral("gamma %1").arg(*r.gamma, 0, 'f', 2)
                                       : QStringLiteral("gamma fit"));
    m_axisY->setRange(0, top > 0 ? top * 1.05 : 1);
    if (complete) {
        m_summary->setText(
            QStringLiteral("black %1 cd/m²   white %2 cd/m²   contrast %3:1   gamma %4   %5")
                .arg(number(r.black, 3), number(r.white, 2), number(r.contrast, 0),
                     r.gamma ? number(*r.gamma, 3) : QStringLiteral("-"),
                     r.monotonic ? QStringLiteral("monotonic") : QStringLiteral("not monotonic")));
    } else {
        m_summary->setText(r.Y.isEmpty()
                               ? QString()
                               : QStringLiteral("%1 of %2 levels").arg(r.Y.size()).arg(r.levels.size()));
    }
    const bool any = !r.Y.isEmpty();
    m_saveCsv->setEnabled(any);
    m_saveJson->setEnabled(any);
    m_savePng->setEnabled(any);
}

void MeasurePanel::save(const char *what)
{
    const QString kind = QLatin1String(what);
    const QString suffix = kind.toLower();
    const QString path =
        FileChooser::getSaveFileName(this, QStringLiteral("Save the response as %1").arg(kind),
                                     m_folder.file(QStringLiteral("response.") + suffix),
                                     QStringLiteral("%1 files (*.%2)").arg(kind, suffix));
    if (path.isEmpty())
        return;
    QByteArray data;
    const Measure::Response r = m_result.response();
    if (kind == QLatin1String(kCsv)) {
        data = Measure::toCsv(r);
    } else if (kind == QLatin1String(kJson)) {
        QJsonObject o = Measure::toJson(r);
        if (!m_result.ok())
            o[QLatin1String("error")] = m_result.error;
        data = QJsonDocument(o).toJson();
    } else {
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        m_chartView->grab().save(&buffer, "PNG");
    }
    QString error;
    if (Measure::saveWhole(path, data, &error)) {
        m_folder.remember(path);
        showMessage(QStringLiteral("saved %1").arg(path), false);
    } else {
        showMessage(error, true);
    }
}

void MeasurePanel::pickLut()
{
    const QString path = FileChooser::getOpenFileName(this, QStringLiteral("Choose a gray LUT"),
                                                      m_folder.folder(), QLatin1String(kLutFilter));
    if (path.isEmpty())
        return;
    // Remembered as every chosen file is, also when the LUT in it is refused.
    m_folder.remember(path);
    chooseLut(path);
}

QString MeasurePanel::chooseLut(const QString &path)
{
    Measure::LutFile file;
    QString error;
    if (!Measure::readLutFile(path, &file, &error)) {
        showMessage(error, true); // the LUT in use stays
        return error;
    }
    m_lut = file.lut;
    m_lutName->setText(Measure::lutLabel(file.lut));
    m_lutOn->setEnabled(true);
    if (m_lutOn->isChecked())
        emit lutChanged(m_lut);
    else
        m_lutOn->setChecked(true); // emits
    showMessage(QStringLiteral("LUT %1").arg(Measure::lutLabel(file.lut)), false);
    return QString();
}

void MeasurePanel::showMessage(const QString &text, bool error)
{
    m_message->setText(text);
    m_message->setStyleSheet(error ? QStringLiteral("color: #c03030;") : QString());
}
