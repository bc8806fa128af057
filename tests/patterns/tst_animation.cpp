// The temporal forms frame by frame: frame n of each against pixel probes at the indices where its
// rule turns (phase edges, the wrap-around), their text forms and errors, and a still pattern
// giving the same frame at every index.

#include "animation.h"
#include "pattern.h"
#include "render.h"

#include <QRegularExpression>
#include <QTest>

using namespace Patterns;

namespace {

Pattern parsed(const QString &text)
{
    const ParseResult result = parse(text);
    if (!result.pattern)
        qFatal("%s", qPrintable(result.error));
    return *result.pattern;
}

// "x,y=gray ..." against one image; the first wrong pixel is named.
QString wrongProbe(const cv::Mat &image, const QString &probes)
{
    for (const QString &probe : probes.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList xyv = probe.split(QRegularExpression(QStringLiteral("[,=]")));
        const int actual = image.at<uchar>(xyv[1].toInt(), xyv[0].toInt());
        if (actual != xyv[2].toInt())
            return QStringLiteral("pixel %1 is %2").arg(probe).arg(actual);
    }
    return {};
}

} // namespace

class TestAnimation : public QObject
{
    Q_OBJECT

  private slots:
    void frames_data();
    void frames();
    void errors_data();
    void errors();
    void stillPatternsNeverChange();
    void renderWritesInPlace();
};

void TestAnimation::frames_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("canonical");
    // "INDEX: probes | INDEX: probes ..."
    QTest::addColumn<QString>("frames");

    QTest::newRow("alternate") << "alternate:0:255:2"
                               << "alternate:0:255:2"
                               << "0: 0,0=0 359,359=0 | 1: 180,180=0 | 2: 0,0=255 359,359=255 | 3: 0,0=255 | "
                                  "4: 0,0=0 | 7: 0,0=255";
    QTest::newRow("alternate every frame") << "Alternate : 10 : 20 : 1"
                                           << "alternate:10:20:1"
                                           << "0: 0,0=10 | 1: 0,0=20 | 1000001: 0,0=20";
    // Left edge at 4n mod 360, 8 px wide, wrapping round the right edge.
    QTest::newRow("moving bar")
        << "movingbar:8:4:255:0"
        << "movingbar:8:4:255:0"
        << "0: 0,0=255 7,359=255 8,0=0 359,0=0 | 1: 3,0=0 4,0=255 11,180=255 12,0=0 | "
           "89: 355,0=0 356,0=255 359,0=255 0,0=255 3,359=255 4,0=0 | 90: 0,0=255 8,0=0 359,0=0 | "
           "1000000000000: 40,0=255 47,0=255 48,0=0 39,0=0";
    QTest::newRow("moving bar standing") << "movingbar:360:0:7:0"
                                         << "movingbar:360:0:7:0"
                                         << "0: 0,0=7 359,359=7 | 5: 180,0=7";
    QTest::newRow("blink") << "blink:gray:200:3"
                           << "blink:gray:200:3"
                           << "0: 0,0=200 | 2: 359,359=200 | 3: 0,0=0 359,359=0 | 5: 0,0=0 | 6: 0,0=200";
    QTest::newRow("blink of a form with fields") << "blink:window:25:255:128:1"
                                                 << "blink:window:25:255:128:1"
                                                 << "0: 0,0=128 180,180=255 | 1: 0,0=0 180,180=0";
    QTest::newRow("blink of the button's white") << "blink:white:1"
                                                 << "blink:white:1"
                                                 << "0: 0,0=255 | 1: 0,0=0";
    // out(x) = ramp(x - 2n mod 360), ramp(i) = round(255 i / 359).
    QTest::newRow("scroll right") << "scroll:ramp:h:2:0"
                                  << "scroll:ramp:h:2:0"
                                  << "0: 0,0=0 359,0=255 | 1: 0,0=254 1,0=255 2,0=0 359,0=254 | "
                                     "180: 0,0=0 359,359=255";
    QTest::newRow("scroll up") << "scroll:ramp:v:0:-1"
                               << "scroll:ramp:v:0:-1"
                               << "1: 0,0=1 0,358=255 0,359=0 | 359: 0,0=255 0,1=0";
    QTest::newRow("scroll both ways") << "scroll:patch:255:10:0:0:0:5:-3"
                                      << "scroll:patch:255:10:0:0:0:5:-3"
                                      << "0: 0,0=255 9,9=255 10,0=0 | 1: 5,357=255 14,359=255 14,6=255 "
                                         "15,0=0 4,0=0 5,7=0";
}

void TestAnimation::frames()
{
    QFETCH(QString, text);
    QFETCH(QString, canonical);
    QFETCH(QString, frames);

    const Pattern pattern = parsed(text);
    QVERIFY(isTemporal(pattern));
    QCOMPARE(toText(pattern), canonical);
    QCOMPARE(parse(canonical).pattern, pattern);
    QCOMPARE(fixedFrame(pattern), FixedFrame::None);

    const Animation animation(pattern);
    // The still view of a temporal pattern is its first frame.
    QCOMPARE(frameChecksum(render(pattern)), frameChecksum(animation.render(0)));
    for (const QString &frame : frames.split(QLatin1Char('|'))) {
        const qint64 index = frame.section(QLatin1Char(':'), 0, 0).trimmed().toLongLong();
        const cv::Mat image = animation.render(index);
        QCOMPARE(image.rows, kSide);
        QCOMPARE(image.type(), CV_8UC1);
        const QString wrong = wrongProbe(image, frame.section(QLatin1Char(':'), 1));
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("frame %1: %2").arg(index).arg(wrong)));
        // Pure: a second animation of the same pattern gives the same frame.
        QCOMPARE(frameChecksum(Animation(pattern).render(index)), frameChecksum(image));
    }
}

void TestAnimation::errors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    QTest::newRow("alternate hold 0") << "alternate:0:255:0"
                                      << "alternate: number of frames 0 is outside 1-1000000; the form is "
                                         "alternate:A:B:N";
    QTest::newRow("alternate short") << "alternate:0:255"
                                     << "alternate: missing number of frames";
    QTest::newRow("bar width 0") << "movingbar:0:4:255:0"
                                 << "movingbar: width 0 is outside 1-360";
    QTest::newRow("bar speed") << "movingbar:8:360:255:0"
                               << "movingbar: speed 360 is outside 0-359";
    QTest::newRow("bar backwards") << "movingbar:8:-4:255:0"
                                   << "movingbar: speed \"-4\" is not a whole number";
    QTest::newRow("blink without form") << "blink:30"
                                        << "blink: missing FORM (a still pattern); the form is blink:FORM:N";
    QTest::newRow("blink bare") << "blink"
                                << "blink: missing FORM";
    QTest::newRow("blink of a bad form") << "blink:gray:300:3"
                                         << "blink: gray: level 300 is outside 0-255; the form is gray:G";
    QTest::newRow("blink of a temporal form")
        << "blink:alternate:0:255:2:3"
        << "blink: FORM alternate:0:255:2 changes by itself; it must be a still pattern";
    QTest::newRow("blink hold") << "blink:gray:1:0"
                                << "blink: number of frames 0 is outside 1-1000000";
    QTest::newRow("scroll of a scroll") << "scroll:scroll:ramp:h:1:0:1:0"
                                        << "FORM scroll:ramp:h:1:0 changes by itself";
    QTest::newRow("scroll too far") << "scroll:ramp:h:360:0"
                                    << "scroll: DX 360 is outside -359-359; the form is scroll:FORM:DX:DY";
    QTest::newRow("scroll not a number") << "scroll:ramp:h:2:x"
                                         << "scroll: DY \"x\" is not a whole number";
    QTest::newRow("scroll lone sign") << "scroll:ramp:h:-:0"
                                      << "scroll: DX \"-\" is not a whole number";
}

void TestAnimation::errors()
{
    QFETCH(QString, text);
    QFETCH(QString, message);

    const ParseResult result = parse(text);
    QVERIFY(!result.pattern);
    QVERIFY2(result.error.contains(message), qPrintable(result.error));
}

void TestAnimation::stillPatternsNeverChange()
{
    for (const char *text : {"ramp:h", "white", "flicker:2dot:255:0", "zoneplate:2"}) {
        const Pattern pattern = parsed(QLatin1String(text));
        QVERIFY(!isTemporal(pattern));
        const Animation animation(pattern);
        const quint32 still = frameChecksum(render(pattern));
        for (qint64 index : {0LL, 1LL, 359LL, 1000000007LL})
            QCOMPARE(frameChecksum(animation.render(index)), still);
    }
}

void TestAnimation::renderWritesInPlace()
{
    // The frame source renders into the panel image it is given; a wrong-sized one is replaced.
    const Animation animation(parsed(QStringLiteral("scroll:crosshair:7:3")));
    cv::Mat panel(kSide, kSide, CV_8UC1, cv::Scalar(99));
    const uchar *pixels = panel.data;
    animation.render(11, panel);
    QCOMPARE(panel.data, pixels);
    QCOMPARE(frameChecksum(panel), frameChecksum(animation.render(11)));

    cv::Mat small(3, 3, CV_8UC1);
    animation.render(11, small);
    QCOMPARE(frameChecksum(small), frameChecksum(panel));
}

QTEST_GUILESS_MAIN(TestAnimation)
#include "tst_animation.moc"
