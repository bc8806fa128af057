#pragma once
// What a panel session is in, as values every face reads the same way: the link, what is on the
// panel, and what an operation came to.

#include "panel_fit.h"
#include "port_manager.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

namespace Session {

struct LinkState
{
    enum class Kind
    {
        Closed,
        Open,
        Lost,     // the board went away (or a write said so): closed without a packet
        TimedOut, // the board is there but did not take a packet in time: closed all the same
    };
    Kind kind = Kind::Closed;
    QString serial; // the open board, or the one the link last failed with
    QString why;    // lost or timed out: what failed, in the session's words

    bool isOpen() const { return kind == Kind::Open; }
    bool operator==(const LinkState &other) const
    {
        return kind == other.kind && serial == other.serial && why == other.why;
    }
    bool operator!=(const LinkState &other) const { return !(*this == other); }
};

struct PanelContent
{
    enum class Kind
    {
        Idle,    // output off
        Pattern, // a still test pattern; with an empty `pattern` the output is on and no frame yet
        Picture,
        Video, // a file, or any frame source played on the playback clock (a temporal pattern)
    };
    Kind kind = Kind::Idle;
    // The text form ("white" and "checker" are the buttons' own frames); also a played pattern's.
    QString pattern;
    QString file; // picture or video, as given; a played source names itself here
    Media::PanelFit fit = Media::PanelFit::Stretch;
    int fps = 0;        // video
    double clipFps = 0; // a video file's own frame rate; 0 where it states none
    bool loop = false;
    quint64 playbackId = 0; // names the playback whose signals are current
    // Frame checksum of the last frame the board took for it (the emulator's crc32=); 0 before.
    quint32 crc32 = 0;

    bool isIdle() const { return kind == Kind::Idle; }
    bool isStill() const { return kind == Kind::Pattern || kind == Kind::Picture; }
    // Output started for stills, no frame sent yet.
    bool awaitsFrame() const { return kind == Kind::Pattern && pattern.isEmpty(); }
};

// What an operation came to.
struct Outcome
{
    enum class Kind
    {
        Taken,       // the board took every packet (or, with no board and previews allowed, none went)
        Refused,     // nothing was sent; `refusal` and `words` say why
        LinkFailure, // the board did not take `packet`; the sequence stopped there
    };
    enum class Refusal
    {
        None,
        NotOpen,        // no board is open
        AlreadyOpen,    // a board is open already
        NoBoard,        // no board of that serial is attached (or it went away while opening)
        InUse,          // held by the window, another vexora-cli or another program
        OpenFailed,     // there, but cannot be used: `openFailure` says why
        VideoNotOpened, // the file does not open as a video
        NoFrameDecodes, // it opens, but no frame decodes (Media::kNoFrameDecodes)
        NeedsFrameRate, // a temporal pattern asked for as a still
    };

    Kind kind = Kind::Taken;
    Refusal refusal = Refusal::None;
    OpenFailure openFailure = OpenFailure::None;
    QString words;     // refusals and failures, in the session's words
    QByteArray packet; // link failure: the packet not taken (empty for a playback's frame)
    WriteResult cause; // link failure
    qint64 frame = 0;  // link failure during playback: the frame number (1 for the first)
    // Link failure: the session closed the link for it (lost or timed out); else it is still open.
    bool linkClosed = false;

    bool taken() const { return kind == Kind::Taken; }

    static Outcome ok() { return {}; }
    static Outcome refused(Refusal why, QString words)
    {
        Outcome o;
        o.kind = Kind::Refused;
        o.refusal = why;
        o.words = std::move(words);
        return o;
    }
};

// The command name of a packet ("voltage table", "output start", ...), as messages name it.
QString packetName(const QByteArray &packet);

} // namespace Session

Q_DECLARE_METATYPE(Session::LinkState)
Q_DECLARE_METATYPE(Session::Outcome)
