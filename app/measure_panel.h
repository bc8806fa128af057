#pragma once
// The measurement panel: a window of its own beside the main one (not modal), like the pattern
// panel. It holds the meter command, the levels, settle time and count, runs a response measurement
// on the window's panel session with Start/Stop and progress, draws the curve as it is measured (Y
// against level, and the fitted gamma) with Qt Charts, and saves it as CSV, JSON and PNG. It also
// chooses the gray LUT every frame goes through, and switches it on and off.

#include <gray_lut.h>
#include <measurement.h>

#include <QWidget>

#include <memory>
#include <optional>

class LastFolder;
class QChart;
class QChartView;
class QCheckBox;
class QCloseEvent;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QLineSeries;
class QProgressBar;
class QPushButton;
class QScatterSeries;
class QSpinBox;
class QValueAxis;
namespace Session {
class PanelSession;
}

class MeasurePanel : public QWidget
{
    Q_OBJECT
  public:
    static constexpr char kStart[] = "Start";
    static constexpr char kStop[] = "Stop";
    static constexpr char kDefaultLevels[] = "0:255:16";
    static constexpr char kMeterHint[] = "spotread -e -x -O";
    // Points of the fitted curve drawn over the readings.
    static constexpr int kFitPoints = 128;

    // Its file dialogs open in folder, and a file chosen or saved there is remembered in it.
    MeasurePanel(Session::PanelSession &session, LastFolder &folder, QWidget *parent);
    ~MeasurePanel() override;

    QString meterCommand() const;
    void setMeterCommand(const QString &command);
    bool isMeasuring() const { return m_measurement != nullptr; }
    // The last measurement (also one cut short: what it read so far).
    const Measure::RunResult &result() const { return m_result; }
    // The chosen LUT, when one is chosen, and whether it is on.
    const std::optional<Media::GrayLut> &lut() const { return m_lut; }
    bool lutOn() const;
    // Reads and chooses a LUT file (as the chooser button does, without its dialog); the error is
    // shown in the panel and returned.
    QString chooseLut(const QString &path);
    void setLutOn(bool on);

  signals:
    // A measurement began or ended (the main window keeps its own controls apart meanwhile).
    void measuringChanged(bool measuring);
    // The LUT every frame goes through changed: the LUT when on, nothing when off.
    void lutChanged(const std::optional<Media::GrayLut> &lut);

  protected:
    // Closing the window stops a measurement (the panel is put back).
    void closeEvent(QCloseEvent *event) override;

  private:
    void build();
    void toggle();
    void begin();
    void onLevel(int index, int total, int level, const Measure::Reading &mean);
    void onFinished(const Measure::RunResult &result);
    void redraw();
    void save(const char *what);
    void pickLut();
    void showMessage(const QString &text, bool error);

    Session::PanelSession &m_session;
    LastFolder &m_folder;
    std::unique_ptr<Measure::Measurement> m_measurement;
    Measure::RunResult m_result;
    std::optional<Media::GrayLut> m_lut;

    QLineEdit *m_meter = nullptr;
    QLineEdit *m_levels = nullptr;
    QDoubleSpinBox *m_settle = nullptr;
    QSpinBox *m_count = nullptr;
    QCheckBox *m_raw = nullptr;
    QPushButton *m_start = nullptr;
    QProgressBar *m_progress = nullptr;
    QChart *m_chart = nullptr;
    QChartView *m_chartView = nullptr;
    QScatterSeries *m_points = nullptr;
    QLineSeries *m_line = nullptr;
    QLineSeries *m_fit = nullptr;
    QValueAxis *m_axisX = nullptr;
    QValueAxis *m_axisY = nullptr;
    QLabel *m_summary = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_saveCsv = nullptr;
    QPushButton *m_saveJson = nullptr;
    QPushButton *m_savePng = nullptr;
    QLabel *m_lutName = nullptr;
    QCheckBox *m_lutOn = nullptr;
};

Q_DECLARE_METATYPE(std::optional<Media::GrayLut>)
