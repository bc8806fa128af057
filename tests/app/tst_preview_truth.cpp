// Whether the preview says truly if it is on the panel, through the real window on a scripted
// board: the state label and the dimming after each way the panel and the preview can part.

#include "kelvane.h"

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

  private:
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
        return press(w, "pushButton_OpenFile_mp4");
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

QTEST_MAIN(TestPreviewTruth)
#include "tst_preview_truth.moc"
