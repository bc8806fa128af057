// The panel session on a scripted board: the packet sequence of every action, the outcome and the
// state it leaves, the frame events, and the frame-shaping hook on stills and playback alike.

#include "device_packet.h"
#include "frame_shaping.h"
#include "gray_clip.h"
#include "logged_work.h"
#include "panel_session.h"
#include "panel_settings.h"
#include "port_manager.h"
#include "render.h"
#include "scripted_board.h"

#include <QSignalSpy>
#include <QTest>

#include <opencv2/core.hpp>

#include <functional>
#include <memory>

using Session::LinkState;
using Session::Outcome;
using Session::PanelContent;
using Session::PanelSession;
using Action = std::function<Outcome(PanelSession &)>;
using Packets = QList<QByteArray>;
// Runs a PanelSession against a scripted D2XX backend and compares the packets written to it, the
// returned Outcome and the session's state with what is expected. init() gives every test, and
// every data row, a new backend and PortManager. A test then opens a session, usually clears the
// recorded calls so that the opening connection mark drops out, acts, and reads the packets back
// through writes(). Signal spies follow taken frames, lost links and the end of playback. The
// types declared here travel through the data tables as QVariants, which is why they are
// registered.
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(Outcome::Refusal)
Q_DECLARE_METATYPE(LinkState::Kind)
Q_DECLARE_METATYPE(PanelContent::Kind)

namespace {

// The one board the backend offers; the expected messages spell this serial out.
const char *const kSerial = "S1";
// Upper limit only: the wait ends as soon as the signal arrives.
constexpr int kPlayTimeoutMs = 20000;

Patterns::Pattern gray(int level)
{
    Patterns::Pattern p;
    p.kind = Patterns::Kind::Gray;
    p.level = level;
    return p;
}

// The whole packet expected for a gray still, so tests can compare complete frames instead of
// samples.
QByteArray grayFrame(int level)
{
    return DevicePacket::grayFrame(Patterns::render(gray(level)), false);
}

// Twice as wide as high, so that stretching it and fitting it give different frames. The gray
// steps run from 0 to 59 x 4 = 236 and stay within eight bits.
cv::Mat picture()
{
    cv::Mat wide(30, 60, CV_8UC1);
    for (int x = 0; x < wide.cols; ++x)
        wide.col(x).setTo(cv::Scalar(x * 4));
    return wide;
}

// Only the fit is set; the rest of the shaping keeps its defaults, as the expected frames are
// those of a session on which nothing else was changed.
QByteArray pictureFrame(Media::PanelFit fit)
{
    Media::FrameShaping shaping;
    shaping.fit = fit;
    return Media::pictureFrame(picture(), shaping);
}

// Leaves the calibration unset, so these settings go out as two packets, voltages and timing.
DevicePacket::PanelSettings settings()
{
    DevicePacket::PanelSettings s;
    s.vdd = 2;
    s.vss = -2;
    s.von = 12;
    s.voff = -12;
    s.vh = 5;
    s.fps = 30;
    return s;
}

// Inverts every gray level, so that a frame that took the step cannot be mistaken for one that
// did not.
class Invert : public Media::PanelStep
{
  public:
    // Works in place; on eight-bit pixels a level v becomes 255 - v, so 10 turns into 245.
    void apply(cv::Mat &panel) const override { cv::bitwise_not(panel, panel); }
};

} // namespace

// Qt Test calls the private slots by name: initTestCase() and cleanupTestCase() once, init() and
// cleanup() around every test and every data row. A slot ending in _data fills the table for the
// test of the same name.
class TestPanelSession : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void sequences_data();
    void sequences();
    void failedWrites_data();
    void failedWrites();
    void markNotTakenAtOpen_data();
    void markNotTakenAtOpen();
    void refusals_data();
    void refusals();
    void stillFramesAreReported();
    void videoPlaysOnTheSession();
    void panelStepShapesEveryFrame();

  private:
    Packets writes() const;

    // Entered once and shared by all tests, so the files they create in it need different names.
    testsupport::LoggedWork m_work;
    // Replaced in init(), so scripted failures and recorded calls do not carry over from one row
    // to the next.
    std::shared_ptr<d2xx::ScriptedBackend> m_backend;
};

void TestPanelSession::initTestCase()
{
    // The log writer runs across test functions.
    QVERIFY(m_work.enter());
}

void TestPanelSession::init()
{
    // The backend is installed before the PortManager is created, so the new manager starts out
    // with the scripted board.
    m_backend = testsupport::installScriptedBackend({kSerial});
    PortManager::createInstance();
}

void TestPanelSession::cleanup()
{
    // Sessions are local to the test functions, so they are gone before the manager is destroyed,
    // even when a check fails and returns early.
    PortManager::destroyInstance();
}

void TestPanelSession::cleanupTestCase()
{
    m_work.leave();
}

// The packets written since the last clearCalls(), in order, including one the board was scripted
// to refuse.
Packets TestPanelSession::writes() const
{
    return testsupport::writtenPackets(*m_backend);
}

// Each action's packets after the open's connection mark, up to and including the close.
void TestPanelSession::sequences_data()
{
    // Each row below must stream its values in the order and with the exact types of these
    // columns.
    QTest::addColumn<Action>("action");
    QTest::addColumn<Packets>("packets");
    QTest::addColumn<PanelContent::Kind>("after");
    const QByteArray start = DevicePacket::outputStart();
    const QByteArray stop = DevicePacket::outputStop();
    const QByteArray mark = DevicePacket::connectionMark();
    using Start = PanelSession::StillStart;

    // Closing sends a connection mark even when nothing was shown. An output stop comes before it
    // only while output is running, as the next rows show.
    QTest::newRow("idle close") << Action([](PanelSession &) { return Outcome::ok(); }) << Packets{mark}
                                << PanelContent::Kind::Idle;
    // Output is already running at the second still, so no second output start is sent.
    QTest::newRow("still after still: frame only") << Action([](PanelSession &s) {
        s.showPattern(gray(10));
        return s.showPattern(gray(20));
    }) << Packets{start, grayFrame(10), grayFrame(20), stop, mark}
                                                   << PanelContent::Kind::Pattern;
    // Start::Always sends an output start although output is already running.
    QTest::newRow("a control's own start") << Action([](PanelSession &s) {
        s.showPattern(gray(10));
        Patterns::Pattern white;
        white.kind = Patterns::Kind::White;
        return s.showPattern(white, Start::Always);
    }) << Packets{start, grayFrame(10), start, DevicePacket::allWhiteFrame(), stop, mark}
                                           << PanelContent::Kind::Pattern;
    // beginStills() has already sent the output start, so even Start::Always adds none before the
    // first frame.
    QTest::newRow("begun stills take their first frame only") << Action([](PanelSession &s) {
        s.beginStills();
        return s.showPattern(gray(30), Start::Always);
    }) << Packets{start, grayFrame(30), stop, mark} << PanelContent::Kind::Pattern;
    // The session keeps the picture: setFit() shapes and sends it again without being handed it a
    // second time.
    QTest::newRow("picture, then a new fit") << Action([](PanelSession &s) {
        s.showPicture(QStringLiteral("p.jpg"), picture(), Media::PanelFit::Stretch);
        return s.setFit(Media::PanelFit::Fit);
    })
                                             << Packets{start, pictureFrame(Media::PanelFit::Stretch),
                                                        pictureFrame(Media::PanelFit::Fit), stop, mark}
                                             << PanelContent::Kind::Picture;
    // Settings go out only after an output stop and leave the panel idle, so the later close sends
    // just the connection mark.
    QTest::newRow("settings end the output first") << Action([](PanelSession &s) {
        s.showPattern(gray(10));
        return s.sendSettings(settings());
    }) << Packets{start, grayFrame(10), stop} + DevicePacket::settingsPackets(settings()) + Packets{mark}
                                                   << PanelContent::Kind::Idle;
    // The second stop counts as taken but writes nothing, as no output is running.
    QTest::newRow("stop, then stop again") << Action([](PanelSession &s) {
        s.showPattern(gray(10));
        s.stop();
        return s.stop();
    }) << Packets{start, grayFrame(10), stop, mark}
                                           << PanelContent::Kind::Idle;
}

void TestPanelSession::sequences()
{
    QFETCH(Action, action);
    QFETCH(Packets, packets);
    QFETCH(PanelContent::Kind, after);
    PanelSession session;
    QVERIFY(session.open(QString::fromLatin1(kSerial)).taken());
    QCOMPARE(session.link().kind, LinkState::Kind::Open);
    // Drops the connection mark sent by open(), so the rows list only what follows it.
    m_backend->clearCalls();
    // Only the outcome of the action's last call is checked here; a failure of an earlier call
    // shows up in the packet list.
    QVERIFY(action(session).taken());
    // Has to be read before close(), which makes the panel idle whatever it showed.
    QCOMPARE(session.panel().kind, after);
    QVERIFY(session.close().taken());
    // Compared after the close, so that the closing packets are part of the sequence.
    QCOMPARE(writes(), packets);
    QCOMPARE(session.link().kind, LinkState::Kind::Closed);
    QVERIFY(session.panel().isIdle());
}

// A write the board does not take stops the sequence there; a lost or torn one closes the link.
void TestPanelSession::failedWrites_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("written");
    QTest::addColumn<LinkState::Kind>("link");
    QTest::addColumn<PanelContent::Kind>("panel");
    // The still that failed did not replace anything, so the panel goes on counting as showing the
    // earlier pattern.
    QTest::newRow("link error: stays open, the panel as it was")
        << int(FT_OTHER_ERROR) << 0 << LinkState::Kind::Open << PanelContent::Kind::Pattern;
    // FT_IO_ERROR is taken as a time-out. With 0 bytes written the board has not seen a part of
    // the packet, so the link can go on being used.
    QTest::newRow("time-out, nothing sent: stays open")
        << int(FT_IO_ERROR) << 0 << LinkState::Kind::Open << PanelContent::Kind::Pattern;
    // After 100 bytes of a frame the board still waits for the rest, and whatever came next would
    // land inside that frame. The link is closed for that reason, although the same status with 0
    // bytes leaves it open.
    QTest::newRow("time-out, torn packet: closed")
        << int(FT_IO_ERROR) << 100 << LinkState::Kind::TimedOut << PanelContent::Kind::Idle;
    QTest::newRow("board gone: lost")
        << int(FT_DEVICE_NOT_FOUND) << 0 << LinkState::Kind::Lost << PanelContent::Kind::Idle;
}

void TestPanelSession::failedWrites()
{
    QFETCH(int, status);
    QFETCH(int, written);
    QFETCH(LinkState::Kind, link);
    QFETCH(PanelContent::Kind, panel);
    PanelSession session;
    QVERIFY(session.open(QString::fromLatin1(kSerial)).taken());
    // Starts the output before the failure is scripted, so that the next still writes its frame
    // alone and that frame is the write that fails.
    QVERIFY(session.showPattern(gray(10)).taken());
    // Connected before the failure, because linkLost comes while showPattern() is still running.
    QSignalSpy lost(&session, &PanelSession::linkLost);
    m_backend->clearCalls();
    m_backend->failWrites(FT_STATUS(status), 1, DWORD(written));

    const Outcome failed = session.showPattern(gray(20));
    QCOMPARE(failed.kind, Outcome::Kind::LinkFailure);
    // The outcome carries the packet that failed, which here is the second still and not the one
    // already on the panel.
    QCOMPARE(failed.packet, grayFrame(20));
    QCOMPARE(failed.linkClosed, link != LinkState::Kind::Open);
    // Only the beginning is compared, since the reason after the colon differs from row to row.
    QVERIFY2(failed.words.startsWith(QStringLiteral("board S1 did not take the still frame packet: ")),
             qPrintable(failed.words));
    QCOMPARE(session.link().kind, link);
    // The serial stays known after the link has closed, so a face can still name the board.
    QCOMPARE(session.link().serial, QString::fromLatin1(kSerial));
    QCOMPARE(session.panel().kind, panel);
    // One signal for a link that closed and none for one that stayed open.
    QCOMPARE(lost.size(), link == LinkState::Kind::Open ? 0 : 1);
    // Nothing follows the packet the board did not take.
    QCOMPARE(writes(), Packets{grayFrame(20)});
}

// A board that does not take the connection mark at the open is closed again at once, so that
// nothing after it waits on that board: timed out for a time-out, else lost.
void TestPanelSession::markNotTakenAtOpen_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("written");
    QTest::addColumn<LinkState::Kind>("link");
    QTest::addColumn<QString>("words");
    const QString timedOut =
        QStringLiteral("board S1 did not take the connection mark within the write time-out");
    // With nothing written the message speaks of the write time-out; a torn mark, in the next row,
    // uses the general wording with the reason at its end.
    QTest::newRow("time-out, nothing sent") << int(FT_IO_ERROR) << 0 << LinkState::Kind::TimedOut << timedOut;
    QTest::newRow("time-out, torn mark") << int(FT_IO_ERROR) << 2 << LinkState::Kind::TimedOut
                                         << "board S1 did not take the connection mark packet: time-out";
    // The same error leaves the link open when a still fails. At the open it closes the link, as
    // no connection mark has gone through yet.
    QTest::newRow("link error") << int(FT_OTHER_ERROR) << 0 << LinkState::Kind::Lost
                                << "board S1 did not take the connection mark packet: link error";
    QTest::newRow("board gone") << int(FT_DEVICE_NOT_FOUND) << 0 << LinkState::Kind::Lost
                                << "board S1 did not take the connection mark packet: board gone";
}

void TestPanelSession::markNotTakenAtOpen()
{
    QFETCH(int, status);
    QFETCH(int, written);
    QFETCH(LinkState::Kind, link);
    QFETCH(QString, words);
    PanelSession session;
    // Connected before open(), as the loss is reported from inside that call.
    QSignalSpy lost(&session, &PanelSession::linkLost);
    // Cleared before the open, not after it as elsewhere, because the connection mark is the
    // packet under test.
    m_backend->clearCalls();
    m_backend->failWrites(FT_STATUS(status), 1, DWORD(written));

    const Outcome opened = session.open(QString::fromLatin1(kSerial));
    QCOMPARE(opened.kind, Outcome::Kind::LinkFailure);
    QCOMPARE(opened.packet, DevicePacket::connectionMark());
    QVERIFY(opened.linkClosed);
    QCOMPARE(opened.words, words);
    QCOMPARE(session.link().kind, link);
    QCOMPARE(session.link().serial, QString::fromLatin1(kSerial));
    // The link state keeps the message, so the reason can be read later without the outcome.
    QCOMPARE(session.link().why, words);
    QCOMPARE(lost.size(), 1);
    // Closed: the next action is refused at once and sends nothing; the same board opens again.
    QCOMPARE(session.showPattern(gray(5)).refusal, Outcome::Refusal::NotOpen);
    QCOMPARE(writes(), Packets{DevicePacket::connectionMark()});
    // The scripted failure applies to one write only, so this second open gets its mark through on
    // the same session.
    QVERIFY(session.open(QString::fromLatin1(kSerial)).taken());
    QCOMPARE(session.link().kind, LinkState::Kind::Open);
}

// Refused: nothing reaches the board, the state stays.
void TestPanelSession::refusals_data()
{
    QTest::addColumn<bool>("opened");
    QTest::addColumn<Action>("action");
    QTest::addColumn<Outcome::Refusal>("refusal");
    QTest::addColumn<QString>("words");
    // The rows keep only the path. The file itself is written by refusals() before it runs the
    // action.
    const QString clip = m_work.filePath(QStringLiteral("notes.mp4"));
    // Showing a still would begin with an output start, so that is the packet the message names.
    QTest::newRow("no board open") << false << Action([](PanelSession &s) { return s.showPattern(gray(1)); })
                                   << Outcome::Refusal::NotOpen
                                   << "no board is open for the output start packet";
    // With ListFirst the attached boards are looked up first, so a missing serial is refused as
    // NoBoard and is not reported as a link failure.
    QTest::newRow("not attached") << false << Action([](PanelSession &s) {
        return s.open(QStringLiteral("NOPE"), PanelSession::OpenCheck::ListFirst);
    }) << Outcome::Refusal::NoBoard
                                  << "no board with serial NOPE is attached";
    QTest::newRow("open twice") << true << Action([](PanelSession &s) {
        return s.open(QString::fromLatin1(kSerial));
    }) << Outcome::Refusal::AlreadyOpen
                                << "board S1 is already open";
    // clip is captured by value, because the action runs after this function has returned and its
    // locals are gone.
    QTest::newRow("a video that does not open") << true << Action([clip](PanelSession &s) {
        return s.startVideo(Session::VideoRequest{clip, 30});
    }) << Outcome::Refusal::VideoNotOpened << "the video cannot be opened: " + clip;
}

void TestPanelSession::refusals()
{
    QFETCH(bool, opened);
    QFETCH(Action, action);
    QFETCH(Outcome::Refusal, refusal);
    QFETCH(QString, words);
    // Text under a video's name: the path exists, so the refusal comes from the contents. It is
    // closed before the action so that the text is on disk when the session opens it.
    QFile notes(m_work.filePath(QStringLiteral("notes.mp4")));
    QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("not a video\n") > 0);
    notes.close();
    PanelSession session;
    if (opened)
        QVERIFY(session.open(QString::fromLatin1(kSerial)).taken());
    // A copy taken before the action, to be compared as a whole afterwards.
    const LinkState link = session.link();
    m_backend->clearCalls();
    const Outcome refused = action(session);
    QCOMPARE(refused.kind, Outcome::Kind::Refused);
    QCOMPARE(refused.refusal, refusal);
    QCOMPARE(refused.words, words);
    // For the video this also shows that the file is opened before any output start goes out.
    QVERIFY(writes().isEmpty());
    QCOMPARE(session.link(), link);
    QVERIFY(session.panel().isIdle());
}

// Each still the board took is reported with the checksum the emulator prints for it; without a
// board a previewing face runs on and nothing is reported.
void TestPanelSession::stillFramesAreReported()
{
    PanelSession session;
    QSignalSpy taken(&session, &PanelSession::frameTaken);
    // In preview a still without a board counts as taken and shows up in panel(), but no
    // frameTaken is sent because no board took it.
    session.setWithoutBoard(PanelSession::WithoutBoard::Preview);
    QVERIFY(session.showPattern(gray(5)).taken());
    QCOMPARE(session.panel().pattern, QStringLiteral("gray:5"));
    QVERIFY(taken.isEmpty());
    // Ends the preview, so the stills on the board start from an idle panel.
    QVERIFY(session.stop().taken());

    QVERIFY(session.open(QString::fromLatin1(kSerial)).taken());
    QVERIFY(session.showPattern(gray(77)).taken());
    QVERIFY(session.showPattern(gray(78)).taken());
    QCOMPARE(taken.size(), 2);
    const quint32 crc = Patterns::frameChecksum(Patterns::render(gray(78)));
    // The signal carries a running number from 1, a time and a checksum. The second still on the
    // board has number 2, so the previewed one was not counted.
    QCOMPARE(taken.at(1).at(0).toULongLong(), 2ull);
    QCOMPARE(taken.at(1).at(2).toUInt(), crc);
    // Times may be equal, since two stills can follow each other within one unit of the clock.
    QVERIFY(taken.at(1).at(1).toLongLong() >= taken.at(0).at(1).toLongLong());
    QCOMPARE(session.panel().crc32, crc);
}

// A video: output start, every frame reported as the board took it, output stop at its end.
void TestPanelSession::videoPlaysOnTheSession()
{
    // Three different levels, so that the three frames have different checksums and a swapped or
    // repeated one is noticed.
    const std::vector<int> grays{40, 120, 200};
    const QString clip = m_work.filePath(QStringLiteral("clip.mp4"));
    QVERIFY(testsupport::writeGrayClip(clip, grays));
    PanelSession session;
    QVERIFY(session.open(QString::fromLatin1(kSerial)).taken());
    m_backend->clearCalls();
    QSignalSpy taken(&session, &PanelSession::frameTaken);
    QSignalSpy ended(&session, &PanelSession::playbackEnded);
    QVERIFY(session.startVideo(Session::VideoRequest{clip, 60, false}).taken());
    QCOMPARE(session.panel().kind, PanelContent::Kind::Video);
    // The id differs from 0 while a video is on the panel.
    QVERIFY(session.panel().playbackId != 0);
    // Playback goes on after startVideo() has returned; wait() runs the event loop until the end
    // is signalled.
    QVERIFY(ended.wait(kPlayTimeoutMs));
    QVERIFY(qvariant_cast<Outcome>(ended.first().first()).taken());
    QVERIFY(session.panel().isIdle());

    const Packets sent = writes();
    // Three frames between an output start and an output stop, five packets in all.
    QCOMPARE(sent.size(), int(grays.size()) + 2);
    QCOMPARE(sent.first(), DevicePacket::outputStart());
    QCOMPARE(sent.last(), DevicePacket::outputStop());
    QCOMPARE(taken.size(), int(grays.size()));
    // The count can still be read after the playback has ended.
    QCOMPARE(session.playback().taken, quint64(grays.size()));
    // Report i belongs to packet i + 1, because packet 0 is the output start. The checksum is
    // worked out from the bytes really sent, so changes made by the video coding do not matter
    // here.
    for (int i = 0; i < taken.size(); ++i) {
        QCOMPARE(taken.at(i).at(0).toULongLong(), quint64(i + 1));
        QCOMPARE(taken.at(i).at(2).toUInt(), Media::frameChecksum(sent.at(i + 1)));
    }
}

// The step every frame takes last, on the still and the playback path alike.
void TestPanelSession::panelStepShapesEveryFrame()
{
    const QString clip = m_work.filePath(QStringLiteral("flat.mp4"));
    QVERIFY(testsupport::writeGrayClip(clip, {128, 128}));
    PanelSession session;
    // Set before the open, and kept by the session for both stills and video.
    session.setPanelStep(std::make_shared<Invert>());
    QVERIFY(session.open(QString::fromLatin1(kSerial)).taken());
    m_backend->clearCalls();
    QVERIFY(session.showPattern(gray(10)).taken());
    QSignalSpy ended(&session, &PanelSession::playbackEnded);
    QVERIFY(session.startVideo(Session::VideoRequest{clip, 60, false}).taken());
    QVERIFY(ended.wait(kPlayTimeoutMs));

    const Packets sent = writes();
    // Level 10 goes out as 255 - 10 = 245, so the expected packet is that of a plain gray still at
    // 245.
    QCOMPARE(sent.at(1), grayFrame(245));
    // The video's frames (after the still's output stop and the output start).
    QCOMPARE(sent.size(), 7);
    // The seven packets are output start, still, output stop, output start, two video frames and
    // output stop, which puts the video frames at 4 and 5.
    for (int i = 4; i < 6; ++i) {
        // Skips the two start bytes and takes the second byte of the first pixel. Without the cast
        // to quint8 a level above 127 would come out negative where char is signed.
        const int level = quint8(sent.at(i).at(2 + 1));
        QVERIFY2(std::abs(level - 127) <= 4, qPrintable(QString::number(level)));
    }
}

// Supplies main() with an application object, which the waits for playback need for their event
// loop. The moc file is included below because the test class is declared in this source file and
// not in a header.
QTEST_MAIN(TestPanelSession)
#include "tst_panel_session.moc"
