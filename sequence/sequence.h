#pragma once
// Sequence files: a JSON list of steps that vexora-cli runs on one board. The whole file is read and
// checked (pictures decoded, videos opened) before anything is sent; a refusal names the step and
// the field. The format is in README.md.

#include "exit_status.h"
#include "requests.h"

#include <measurement.h>

#include <QByteArray>
#include <QDir>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>

namespace Cli {

// A measured value and the range it must lie in; an open end is empty.
struct Limit
{
    QString name; // "Y" (a spot reading); "gamma", "contrast", "black", "white" (a response)
    std::optional<double> min, max;
};

struct MeasureStep
{
    bool response = false;   // levels stepped; else the panel read as it is
    Measure::RunOptions run; // run.meter empty: the one given to run (--meter)
    bool ownMeter = false;
    QList<Limit> expect;
};

struct Step
{
    enum class Kind
    {
        Settings,
        Show, // a pattern, picture or video
        Wait,
        Stop,
        Repeat,
        Prompt,  // the operator's judgement
        Measure, // a reading of the panel as it is, or a response over levels
    };
    Kind kind = Kind::Wait;
    QString label;      // "step 2.1 (pattern)", for messages
    QString number;     // "2.1", for reports
    QString kindName;   // "pattern", as the file names the kind
    QJsonObject source; // the step as the file writes it, without its comment
    QString prompt;     // a prompt's question
    QString keys;       // the answers it takes: "p" passes, "f" fails
    DevicePacket::PanelSettings settings;
    ShowRequest show;
    std::chrono::milliseconds wait{0};
    int times = 0; // repeat: 0 is forever
    QList<Step> steps;
    MeasureStep measure;
};

struct Sequence
{
    QList<Step> steps;
    bool needsPassword = false; // a settings step carries a calibration value
    bool stopOnFail = false;    // a failed step ends the run
    bool needsMeter = false;    // a measure step names no meter of its own
};

// Steps may nest this deep in repeats.
inline constexpr int kMaxNesting = 16;

// Relative file names are taken from `base`, the sequence file's folder.
Outcome parseSequence(const QByteArray &json, const QDir &base, Sequence &out);
Outcome loadSequence(const QString &path, Sequence &out);

} // namespace Cli
