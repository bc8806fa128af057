#pragma once
// The emulated panel as a light source, so that a measurement can be run end to end without a
// photometer: with output on, a pixel of gray g gives black + (white - black) * (g / 255)^gamma
// cd/m², with output off nothing; a reading is the mean over the central 60 x 60 pixels of the frame
// on the panel, plus Gaussian noise.

#include "board_session.h"

#include <QByteArray>
#include <QString>

#include <random>

namespace emulator {

struct PanelResponse
{
    double gamma = 2.2;
    double white = 250; // cd/m²
    double black = 0.25;
    double noise = 0; // standard deviation of a reading, cd/m²
};

// The side of the square a reading is the mean of, centred on the panel.
constexpr int kMeterSpot = 60;
// The chromaticity every reading has: D65.
constexpr double kWhiteX = 0.3127;
constexpr double kWhiteY = 0.3290;

// "gamma=G,white=W,black=B[,noise=N]", any of them, in any order; the rest keep their defaults.
bool parsePanelResponse(const QString &spec, PanelResponse *response, QString *error);

// The mean luminance of the central spot of what the panel shows now, without noise. A panel whose
// output is on but has had no frame yet shows black.
double spotLuminance(const PanelResponse &response, const PanelState &panel);

// One reading as a spot reader prints it: "Result is XYZ: X Y Z, Yxy: Y 0.3127 0.3290\n".
QByteArray meterLine(double Y);

// The model with its noise source.
class PanelMeter
{
  public:
    explicit PanelMeter(const PanelResponse &response);
    const PanelResponse &response() const { return m_response; }
    // spotLuminance plus this reading's noise.
    double read(const PanelState &panel);

  private:
    PanelResponse m_response;
    std::mt19937_64 m_random;
};

} // namespace emulator
