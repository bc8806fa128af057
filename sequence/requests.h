#pragma once
// What a verb or a sequence step asks for, checked: the panel settings under the window's input
// rules, and what to show. Every refusal names the option or field, through `FieldName`.

#include "exit_status.h"
#include "panel_fit.h"
#include "panel_settings.h"
#include "pattern.h"

#include <QMap>
#include <QString>

#include <opencv2/core/mat.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace Session {
class OpenedVideo;
struct PanelContent;
} // namespace Session

namespace Cli {

// How the caller's input names a field key ("vdd" as "--vdd" on the command line, as "\"vdd\"" in a
// sequence file).
using FieldName = std::function<QString(const QString &key)>;
QString optionName(const QString &key);

namespace Field {
inline const QString kVdd = QStringLiteral("vdd");
inline const QString kVss = QStringLiteral("vss");
inline const QString kVon = QStringLiteral("von");
inline const QString kVoff = QStringLiteral("voff");
inline const QString kVh = QStringLiteral("vh");
inline const QString kVl = QStringLiteral("vl");
inline const QString kFps = QStringLiteral("fps");
inline const QString kCalib = QStringLiteral("calib");
inline const QString kSeconds = QStringLiteral("seconds");
inline const QString kLoop = QStringLiteral("loop");
inline const QString kFit = QStringLiteral("fit");
} // namespace Field

// The keys a settings request takes, in the order of the window's form.
const QStringList &settingsKeys();

// Texts by key, as typed. All but "calib" are required; "calib" needs the administrator password.
Outcome checkSettings(const QMap<QString, QString> &texts, const FieldName &name,
                      DevicePacket::PanelSettings &out);

// A frame rate for a video or the timing words: the window's rule, and at least 1.
Outcome checkFrameRate(const QString &text, const QString &name, int &out);
// How a picture or video of another shape fills the panel: stretch, fit, fill or none (any case;
// the window's "1:1" too).
Outcome checkFit(const QString &text, const QString &name, Media::PanelFit &out);
// The words checkFit takes, for its refusal and for --help (and the completion made from it).
QStringList fitWords();
// A duration in seconds: a plain number above 0 (up to a year), to the millisecond.
Outcome checkSeconds(const QString &text, const QString &name, std::chrono::milliseconds &out);

struct ShowRequest
{
    enum class Kind
    {
        Pattern, // "white" and "checker" too: the buttons' own frames
        Picture,
        Video,
    };
    Kind kind = Kind::Pattern;
    QString source; // the pattern's text form, or the file as given
    Patterns::Pattern pattern;
    cv::Mat picture;   // 8-bit gray, decoded when the request was checked
    int fps = 0;       // a video, or a temporal pattern played
    qint64 frames = 0; // a temporal pattern with a duration: round(seconds x fps) frames; 0: until stopped
    bool loop = false;
    Media::PanelFit fit = Media::PanelFit::Stretch;    // picture and video
    std::optional<std::chrono::milliseconds> duration; // then output stop
    // A video opened when it was checked, for its first start: the check is the open that plays.
    // Empty once started, or when the check did not keep it (later starts open the file again).
    std::shared_ptr<Session::OpenedVideo> opened;
};

ShowRequest patternRequest(const Patterns::Pattern &pattern);
// A pattern's text form; the refusal names `name`.
Outcome checkPattern(const QString &text, const QString &name, ShowRequest &out);
// A temporal pattern plays at the frame rate `fpsText` (required for it, refused for a still one);
// with a duration, for round(seconds x fps) frames, counted rather than timed. Call once the
// pattern and the duration are in `request`.
Outcome checkPatternRate(const QString *fpsText, const QString &fpsName, ShowRequest &request);
// Played on the playback clock and ended by the session: a video, or a temporal pattern.
bool playsOnClock(const ShowRequest &request);
// Decodes the picture now, so that a bad file is refused before anything is sent.
Outcome checkPicture(const QString &path, const QString &name, ShowRequest &out);
// Opens the video to see that it can be played at `fps`; with `keep` the open is kept in
// `out.opened` for its start (`loop` is then the one it plays with). The fit is set by the caller.
Outcome checkVideo(const QString &path, const QString &name, int fps, bool loop, bool keep, ShowRequest &out);

// Makes a picture request's picture its panel image by its fit (the same frame), and lets the
// full-size one go, for requests kept long before they are shown (a sequence's steps).
void settlePicture(ShowRequest &request);
// "pattern gray:128", "picture a.jpg", "video clip.mp4", for messages and answers.
QString describe(const Session::PanelContent &panel);

} // namespace Cli
