// Whether the preview says truly if it is on the panel, through the real window on a scripted
// board: the state label and the dimming after each way the panel and the preview can part; a
// chosen video's first frame and facts, the one open that "Start" plays, and the clip's own rate.

#include "kelvane.h"

#include "device_packet.h"
#include "dialog_answerer.h"
#include "file_chooser.h"
#include "folders.h"
#include "gray_clip.h"
#include "panel_preview.h"
#include "pattern_panel.h"
#include "scripted_board.h"
#include "status_line.h"
#include "timers.h"
#include "widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTest>

#include <opencv2/imgcodecs.hpp>

using testsupport::button;
using testsupport::child;
using testsupport::edit;

namespace {

constexpr int kWaitMs = 10000;
const char *const kOn = "On the panel";
const char *const kNotOn = "Not on the panel";

} // namespace

class TestPreviewTruth : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void previewState_data();
    void previewState();
    void videoFacts_data();
    void videoFacts();
    void startPlaysTheChosenOpen_data();
    void startPlaysTheChosenOpen();
    void chosenVideoFollowsTheFit();
    void refusedVideoKeepsTheChoice_data();
    void refusedVideoKeepsTheChoice();

  private:
    QList<QByteArray> writes() const { return testsupport::writtenPackets(*m_backend); }
    // One operator step of a row; false (with the reason logged) when the window did not follow.
    bool step(Kelvane &w, const QString &name);
    static bool press(Kelvane &w, const char *name)
    {
        // A start guard still running from an earlier press would swallow this one.
        w.startGuardTimer().stop();
        button(w, name)->click();
        return true;
    }

    testsupport::RuntimeFolder m_runtime;
    testsupport::WorkFolder m_work;
    std::shared_ptr<d2xx::ScriptedBackend> m_backend;
    QString m_picture;
    QString m_otherPicture;
    QString m_chosenPicture;
    QString m_clip;
};

void TestPreviewTruth::initTestCase()
{
    QVERIFY(m_runtime.install());
}

void TestPreviewTruth::init()
{
    QVERIFY(m_work.enter());
    m_backend = testsupport::installScriptedBackend({"A1"});
    m_picture = QDir::current().absoluteFilePath(QStringLiteral("ramp.png"));
    cv::Mat ramp(90, 120, CV_8UC1);
    for (int x = 0; x < ramp.cols; ++x)
        ramp.col(x).setTo(x * 2);
    QVERIFY(cv::imwrite(m_picture.toStdString(), ramp));
    m_otherPicture = QDir::current().absoluteFilePath(QStringLiteral("flat.png"));
    QVERIFY(cv::imwrite(m_otherPicture.toStdString(), cv::Mat(40, 40, CV_8UC1, cv::Scalar(200))));
    m_clip = QDir::current().absoluteFilePath(QStringLiteral("clip.mp4"));
    QVERIFY(testsupport::writeGrayClip(m_clip, std::vector<int>(6, 90)));
    FileChooser::setChooser([this](QWidget *, const QString &, const QString &, const QString &filter) {
        return filter.contains(QLatin1String("jpg")) ? m_chosenPicture : m_clip;
    });
}

void TestPreviewTruth::cleanup()
{
    FileChooser::setChooser({});
    m_work.leave();
}

bool TestPreviewTruth::step(Kelvane &w, const QString &name)
{
    if (name == QLatin1String("open")) {
        auto *combo = child<QComboBox>(w, "devicecomboBox");
        if (!QTest::qWaitFor([&] { return combo->count() > 0; }, kWaitMs))
            return false;
        button(w, "openButton")->click();
        return button(w, "openButton")->text() == QLatin1String("CLOSE");
    }
    if (name == QLatin1String("close")) {
        button(w, "openButton")->click();
        return button(w, "openButton")->text() == QLatin1String("OPEN");
    }
    if (name == QLatin1String("picture") || name == QLatin1String("otherPicture")) {
        m_chosenPicture = name == QLatin1String("picture") ? m_picture : m_otherPicture;
        return press(w, "pushButton_OpenFile_jpg");
    }
    if (name == QLatin1String("fit")) {
        auto *fit = child<QComboBox>(w, "comboBox_fit");
        fit->setCurrentIndex((fit->currentIndex() + 1) % fit->count());
        return true;
    }
    if (name == QLatin1String("image")) {
        auto *preview = child<PanelPreview>(w, PanelPreview::kObjectName);
        return QTest::qWaitFor([&] { return !preview->image().isNull(); }, kWaitMs);
    }
    if (name == QLatin1String("video"))
        return press(w, "pushButton_OpenFile_mp4") && testsupport::waitForVideoOpen(w);
    if (name == QLatin1String("start"))
        return press(w, "startButton") && button(w, "startButton")->text() == QLatin1String("Stop");
    if (name == QLatin1String("stop"))
        return press(w, "startButton") && button(w, "startButton")->text() == QLatin1String("Start");
    if (name == QLatin1String("end"))
        return QTest::qWaitFor([&] { return button(w, "startButton")->text() == QLatin1String("Start"); },
                               kWaitMs);
    if (name == QLatin1String("allOn"))
        return press(w, "pushButton_brightness") && button(w, "pushButton_brightness")->text() == "All OFF";
    if (name == QLatin1String("allOff"))
        return press(w, "pushButton_brightness") && button(w, "pushButton_brightness")->text() == "All ON";
    if (name == QLatin1String("frame")) {
        // A video frame the board took has reached the preview.
        auto *preview = child<PanelPreview>(w, PanelPreview::kObjectName);
        return QTest::qWaitFor([&] { return !preview->image().isNull() && preview->onPanel(); }, kWaitMs);
    }
    if (name.startsWith(QLatin1String("select:")) || name.startsWith(QLatin1String("show:"))) {
        button(w, "pushButton_patterns")->click();
        auto *panel = w.findChild<PatternPanel *>();
        QLineEdit *field = edit(*panel, "lineEdit_pattern");
        field->setText(name.section(QLatin1Char(':'), 1));
        QTest::keyClick(field, Qt::Key_Return);
        if (name.startsWith(QLatin1String("show:")))
            button(*panel, "pushButton_pattern")->click();
        return true;
    }
    if (name == QLatin1String("lose")) {
        // The board leaves the listing; the refresh closes it as gone, with its box.
        m_backend->removeDevice("A1");
        w.refreshTimer().start(0);
        return QTest::qWaitFor([&] { return button(w, "openButton")->text() == QLatin1String("OPEN"); },
                               kWaitMs);
    }
    qWarning("no such step: %s", qPrintable(name));
    return false;
}

void TestPreviewTruth::previewState_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("onPanel");

    QTest::newRow("picture chosen, not started") << QStringList{"open", "picture"} << false;
    QTest::newRow("picture started") << QStringList{"open", "picture", "start"} << true;
    QTest::newRow("picture stopped") << QStringList{"open", "picture", "start", "stop"} << false;
    QTest::newRow("picture started with no board") << QStringList{"picture", "start"} << false;
    QTest::newRow("picture on, another chosen")
        << QStringList{"open", "picture", "start", "otherPicture"} << false;
    QTest::newRow("picture on, its fit changed") << QStringList{"open", "picture", "start", "fit"} << true;
    QTest::newRow("picture chosen, its fit changed") << QStringList{"open", "picture", "fit"} << false;
    QTest::newRow("picture on, board closed") << QStringList{"open", "picture", "start", "close"} << false;
    QTest::newRow("pattern selected, panel idle") << QStringList{"open", "select:gray:64"} << false;
    QTest::newRow("pattern on") << QStringList{"open", "show:gray:64"} << true;
    QTest::newRow("pattern on, another selected")
        << QStringList{"open", "show:gray:64", "select:checker:2"} << true;
    QTest::newRow("All ON") << QStringList{"open", "allOn"} << true;
    QTest::newRow("All ON, another pattern selected")
        << QStringList{"open", "allOn", "select:gray:10"} << false;
    QTest::newRow("All ON then off") << QStringList{"open", "allOn", "allOff"} << false;
    QTest::newRow("picture on, then a pattern selected")
        << QStringList{"open", "picture", "start", "select:gray:10"} << true;
    QTest::newRow("All ON, board lost") << QStringList{"open", "allOn", "lose"} << false;
    QTest::newRow("video playing") << QStringList{"open", "video", "start", "frame"} << true;
    QTest::newRow("video stopped") << QStringList{"open", "video", "start", "frame", "stop"} << false;
    QTest::newRow("video at its end") << QStringList{"open", "video", "start", "frame", "end"} << false;
    QTest::newRow("video, board lost") << QStringList{"open", "video", "start", "frame", "lose"} << false;
    QTest::newRow("video with no board") << QStringList{"video", "start", "image"} << false;
}

// After each row's steps the label says what the preview is, and the preview is dimmed exactly
// when it is not on the panel.
void TestPreviewTruth::previewState()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, onPanel);
    testsupport::DialogAnswerer boxes;
    Kelvane w;
    w.show();
    child<QCheckBox>(w, "loopcheckBox")->setChecked(steps.contains(QLatin1String("lose")));
    edit(w, "lineEdit_fps")->setText(QStringLiteral("30"));
    for (const QString &s : steps)
        QVERIFY2(step(w, s), qPrintable(s));

    auto *preview = child<PanelPreview>(w, PanelPreview::kObjectName);
    auto *label = child<QLabel>(*preview, PanelPreview::kStateName);
    QVERIFY(!preview->image().isNull());
    QTRY_COMPARE(preview->onPanel(), onPanel);
    QCOMPARE(label->text(), QString::fromLatin1(onPanel ? kOn : kNotOn));
    QVERIFY(label->isVisible());
    // Only a loss says anything in a box here.
    const int lossBoxes = steps.contains(QLatin1String("lose")) ? 1 : 0;
    QCOMPARE(boxes.seen.size(), lossBoxes);
    // Drawn dimmed exactly when it is not on the panel: the picture's brightest pixel says so.
    // The picture alone, without the labels over it.
    QImage drawn(preview->size(), QImage::Format_RGB32);
    preview->render(&drawn, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    const QRect r = preview->pictureRect();
    QVERIFY(!r.isEmpty());
    int brightest = 0;
    const QImage shown = preview->image().convertToFormat(QImage::Format_Grayscale8);
    int shownBrightest = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            shownBrightest = std::max(shownBrightest, qGray(shown.pixel(x, y)));
    for (int y = r.top(); y <= r.bottom(); y += 3)
        for (int x = r.left(); x <= r.right(); x += 3)
            brightest = std::max(brightest, qGray(drawn.pixel(x, y)));
    if (onPanel)
        QVERIFY2(brightest >= shownBrightest - 2, qPrintable(QString::number(brightest)));
    else
        QVERIFY2(brightest < shownBrightest * 0.6 + 20, qPrintable(QString::number(brightest)));
}

namespace {

// A clip of `frames` flat frames of `gray` at `size` and `fps`.
bool writeClip(const QString &path, QSize size, double fps, int frames, int gray)
{
    return testsupport::writeGrayClip(path, std::vector<int>(frames, gray), fps, size);
}

int centreGray(const QImage &image)
{
    return qGray(image.pixel(image.width() / 2, image.height() / 2));
}

} // namespace

void TestPreviewTruth::videoFacts_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("fps");
    QTest::addColumn<int>("frames");
    QTest::addColumn<QString>("facts");

    QTest::newRow("small, 30 fps") << QSize(64, 48) << 30.0 << 6
                                   << "facts.mp4: 64 x 48, 30 fps, 0.2 s, mpeg4";
    QTest::newRow("wide, 25 fps") << QSize(320, 180) << 25.0 << 50
                                  << "facts.mp4: 320 x 180, 25 fps, 2.0 s, mpeg4";
    QTest::newRow("tall, 12 fps") << QSize(96, 160) << 12.0 << 24
                                  << "facts.mp4: 96 x 160, 12 fps, 2.0 s, mpeg4";
}

// Choosing a video shows its first frame, not on the panel, and its size, rate, length and codec
// under it; nothing reaches the board.
void TestPreviewTruth::videoFacts()
{
    QFETCH(QSize, size);
    QFETCH(double, fps);
    QFETCH(int, frames);
    QFETCH(QString, facts);
    m_clip = QDir::current().absoluteFilePath(QStringLiteral("facts.mp4"));
    QVERIFY(writeClip(m_clip, size, fps, frames, 170));

    testsupport::DialogAnswerer boxes;
    Kelvane w;
    w.show();
    QVERIFY(step(w, QStringLiteral("open")));
    m_backend->clearCalls();
    QVERIFY(step(w, QStringLiteral("video")));
    auto *preview = child<PanelPreview>(w, PanelPreview::kObjectName);
    QVERIFY(!preview->image().isNull());
    QVERIFY2(std::abs(centreGray(preview->image()) - 170) <= 3,
             qPrintable(QString::number(centreGray(preview->image()))));
    QVERIFY(!preview->onPanel());
    QCOMPARE(child<QLabel>(*preview, PanelPreview::kStateName)->text(), QString::fromLatin1(kNotOn));
    auto *factsLabel = child<QLabel>(*preview, PanelPreview::kFactsName);
    QCOMPARE(factsLabel->text(), facts);
    QVERIFY(factsLabel->isVisible());
    QCOMPARE(writes(), QList<QByteArray>());
    QCOMPARE(boxes.seen.size(), 0);

    // A picture chosen next takes the line away.
    QVERIFY(step(w, QStringLiteral("picture")));
    QVERIFY(factsLabel->isHidden());
}

void TestPreviewTruth::startPlaysTheChosenOpen_data()
{
    QTest::addColumn<double>("clipFps");
    QTest::addColumn<QString>("fieldFps"); // set after the choice
    QTest::addColumn<QString>("note");     // on the status line during playback; empty: none

    QTest::newRow("30 fps clip at 7") << 30.0 << "7"
                                      << "30 fps clip played at 7 fps";
    QTest::newRow("30 fps clip at its rate") << 30.0 << "30" << QString();
    QTest::newRow("12 fps clip at 60") << 12.0 << "60"
                                       << "12 fps clip played at 60 fps";
    QTest::newRow("29.97 fps clip at 30") << 30000.0 / 1001.0 << "30"
                                          << "29.97 fps clip played at 30 fps";
}

// "Start" plays the open made at the choice: the file is gone from its folder by then, and the
// board still gets its frames, at the field's rate; the status line says when that is not the
// clip's own.
void TestPreviewTruth::startPlaysTheChosenOpen()
{
    QFETCH(double, clipFps);
    QFETCH(QString, fieldFps);
    QFETCH(QString, note);
    m_clip = QDir::current().absoluteFilePath(QStringLiteral("once.mp4"));
    QVERIFY(writeClip(m_clip, QSize(64, 48), clipFps, 40, 90));

    testsupport::DialogAnswerer boxes;
    Kelvane w;
    w.show();
    child<QCheckBox>(w, "loopcheckBox")->setChecked(true);
    QVERIFY(step(w, QStringLiteral("open")));
    QVERIFY(step(w, QStringLiteral("video")));
    QVERIFY(QFile::remove(m_clip));
    edit(w, "lineEdit_fps")->setText(fieldFps);
    m_backend->clearCalls();
    QVERIFY(step(w, QStringLiteral("start")));
    QVERIFY(step(w, QStringLiteral("frame")));
    QCOMPARE(boxes.seen.size(), 0);
    // The preview of a frame can come just before its write returns.
    QTRY_VERIFY(writes().size() >= 2);
    const QList<QByteArray> sent = writes();
    QCOMPARE(sent.first(), DevicePacket::outputStart());
    QCOMPARE(quint8(sent.at(1).at(1)), quint8(DevicePacket::VideoFrame));
    auto *line = w.findChild<StatusLine *>();
    QTRY_VERIFY2(line->text().contains(QLatin1String("fps delivered")), qPrintable(line->text()));
    if (note.isEmpty())
        QVERIFY2(!line->text().contains(QLatin1String("clip played at")), qPrintable(line->text()));
    else
        QVERIFY2(line->text().contains(note + QLatin1String(", ")), qPrintable(line->text()));
    QVERIFY(step(w, QStringLiteral("stop")));
    QVERIFY2(!line->text().contains(QLatin1String("clip played at")), qPrintable(line->text()));
}

// The chosen video's first frame takes a new fit at once, as the panel will show it, and "Start"
// sends that very image as its first frame.
void TestPreviewTruth::chosenVideoFollowsTheFit()
{
    m_clip = QDir::current().absoluteFilePath(QStringLiteral("wide.mp4"));
    QVERIFY(writeClip(m_clip, QSize(320, 160), 30, 20, 170));

    testsupport::DialogAnswerer boxes;
    Kelvane w;
    w.show();
    QVERIFY(step(w, QStringLiteral("open")));
    QVERIFY(step(w, QStringLiteral("video")));
    auto *preview = child<PanelPreview>(w, PanelPreview::kObjectName);
    // Stretch fills the panel; Fit leaves bars above and below the 2:1 picture.
    QVERIFY(std::abs(qGray(preview->image().pixel(180, 2)) - 170) <= 3);
    child<QComboBox>(w, "comboBox_fit")->setCurrentText(QStringLiteral("Fit"));
    QCOMPARE(qGray(preview->image().pixel(180, 2)), 0);
    QVERIFY(std::abs(centreGray(preview->image()) - 170) <= 3);
    QVERIFY(!preview->onPanel());
    const QImage shown = preview->image().convertToFormat(QImage::Format_Grayscale8);

    m_backend->clearCalls();
    QVERIFY(step(w, QStringLiteral("start")));
    QVERIFY(step(w, QStringLiteral("frame")));
    // The preview of a frame can come just before its write returns.
    QTRY_VERIFY(writes().size() >= 2);
    const QList<QByteArray> sent = writes();
    QCOMPARE(sent.at(1), DevicePacket::grayFrame(cv::Mat(shown.height(), shown.width(), CV_8UC1,
                                                         const_cast<uchar *>(shown.constBits()),
                                                         size_t(shown.bytesPerLine())),
                                                 true));
    QCOMPARE(boxes.seen.size(), 0);
}

void TestPreviewTruth::refusedVideoKeepsTheChoice_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("box");

    QTest::newRow("not a video") << QByteArray("this is not a video\n") << "bad.mp4"
                                 << "Unable to open video file:\n%1";
    QTest::newRow("empty file") << QByteArray() << "empty.mp4"
                                << "Unable to open video file:\n%1";
    // Opens (FFmpeg takes it by its name as a one-picture stream) but gives no frame.
    QTest::newRow("no frame decodes")
        << QByteArray("this is not a picture\n") << "bad.jpg"
        << "Unable to play video file: the video has no frame that decodes.\n%1";
}

// A video that does not open, or gives no frame, is said at once in one box, and nothing is lost:
// the video chosen before keeps its preview and facts, and "Start" plays it.
void TestPreviewTruth::refusedVideoKeepsTheChoice()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, name);
    QFETCH(QString, box);
    const QString bad = QDir::current().absoluteFilePath(name);
    QFile file(bad);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    QVERIFY(writeClip(m_clip, QSize(64, 48), 30, 40, 200));

    testsupport::DialogAnswerer boxes;
    Kelvane w;
    w.show();
    child<QCheckBox>(w, "loopcheckBox")->setChecked(true);
    QVERIFY(step(w, QStringLiteral("open")));
    QVERIFY(step(w, QStringLiteral("video")));
    auto *preview = child<PanelPreview>(w, PanelPreview::kObjectName);
    const QString facts = child<QLabel>(*preview, PanelPreview::kFactsName)->text();
    const QImage first = preview->image();

    const QString good = m_clip;
    m_clip = bad;
    m_backend->clearCalls();
    QVERIFY(step(w, QStringLiteral("video")));
    QCOMPARE(boxes.texts(), QStringList{box.arg(QDir::toNativeSeparators(bad))});
    QCOMPARE(preview->image(), first);
    QCOMPARE(child<QLabel>(*preview, PanelPreview::kFactsName)->text(), facts);
    QCOMPARE(writes(), QList<QByteArray>());

    m_clip = good;
    QVERIFY(step(w, QStringLiteral("start")));
    QVERIFY(step(w, QStringLiteral("frame")));
    QVERIFY(std::abs(centreGray(preview->image()) - 200) <= 3);
    QCOMPARE(boxes.seen.size(), 1);
}

QTEST_MAIN(TestPreviewTruth)
#include "tst_preview_truth.moc"
