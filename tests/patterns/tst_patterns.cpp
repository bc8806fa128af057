// Text forms against pixel probes (corners, centre, step edges, line widths, circle radii), the
// parser's errors, and the two button patterns against the frames their buttons send.

#include "pattern.h"
#include "render.h"

#include <device_packet.h>

#include <QTest>

#include <cstring>
#include <vector>

using namespace Patterns;

namespace {

// "x,y=gray x,y=gray ..."
void checkProbes(const cv::Mat &image, const QString &probes)
{
    // Skipping empty parts lets a row's probes be joined from several literals or spaced unevenly
    // without producing a malformed probe.
    for (const QString &probe : probes.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList xyv = probe.split(QRegularExpression(QStringLiteral("[,=]")));
        // On a mismatch the Qt Test macros return from this helper, not from the slot that called
        // it: the row is recorded as failed, and the caller goes on with its next statement.
        QCOMPARE(xyv.size(), 3);
        const int x = xyv[0].toInt();
        const int y = xyv[1].toInt();
        const int expected = xyv[2].toInt();
        // Probes are written x first, while cv::Mat::at takes the row first, hence the swap. The
        // element type must match the image, so the caller checks for CV_8UC1 and the panel size
        // before it comes here.
        const int actual = image.at<uchar>(y, x);
        if (actual != expected)
            QFAIL(qPrintable(
                QStringLiteral("pixel %1,%2 is %3, expected %4").arg(x).arg(y).arg(actual).arg(expected)));
    }
}

// The gray level of each pixel of a frame packet: its low byte.
cv::Mat lowBytes(const QByteArray &packet)
{
    // A Mat allocated in one go has no gaps between its rows, so the flat index i below stands for
    // row i / kSide, column i % kSide. The packet holds two bytes before the pixels and then two
    // per pixel: the low byte of pixel 0 is at offset 3, that of pixel 1 at offset 5.
    cv::Mat image(kSide, kSide, CV_8UC1);
    for (int i = 0; i < kPixels; ++i)
        image.data[i] = uchar(packet.at(2 + 2 * i + 1));
    return image;
}

// CRC-32 one bit at a time, straight from the polynomial: shares nothing with the code under test.
quint32 bitwiseCrc32(const uchar *data, qsizetype size, quint32 crc)
{
    // Inverting the start value undoes the inversion at the end of an earlier call. Passing 0 thus
    // starts a new sum from all ones, and passing an earlier result continues that sum.
    quint32 c = ~crc;
    for (qsizetype i = 0; i < size; ++i) {
        // The low bit goes first, so the register shifts right and the polynomial is used in its
        // bit-reversed form, 0xEDB88320.
        c ^= data[i];
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

// Pixel-exact equality. Size and type are compared first because OpenCV raises an error when it
// compares matrices of different sizes; the short circuit turns that case into a plain false.
// countNonZero takes one channel, which suits the 8-bit gray images used here.
bool same(const cv::Mat &a, const cv::Mat &b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

} // namespace

// Qt Test runs each private slot as a test. Where a slot has a partner with the suffix _data, the
// partner runs first to fill a table, and the test then runs once per row, reading its columns
// with QFETCH. The slots share no members, so they do not depend on their order.
class TestPatterns : public QObject
{
    Q_OBJECT

  private slots:
    void probes_data();
    void probes();
    void errors_data();
    void errors();
    void everyFormsExampleParses();
    void lists_data();
    void lists();
    void buttonPatternsKeepTheirFrames();
    void grayFrameKeepsEveryPixel();
    void checksum();
    void checksumOfAnyLengthAndStart_data();
    void checksumOfAnyLengthAndStart();
    void levels();
    void sweepLevels_data();
    void sweepLevels();
};

// Each row gives a text to parse, the canonical text the pattern must be written back as, and
// pixels that pin down its picture. The probes sit on both sides of an edge where they can, so
// that a shift by one pixel shows.
void TestPatterns::probes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("canonical");
    QTest::addColumn<QString>("probes");

    QTest::newRow("gray") << "gray:128"
                          << "gray:128"
                          << "0,0=128 359,0=128 0,359=128 359,359=128 180,180=128";
    // Case and blanks around fields are ignored on input and are gone from the canonical text.
    QTest::newRow("gray, case and blanks") << " GRAY : 7 "
                                           << "gray:7"
                                           << "0,0=7 359,359=7";
    QTest::newRow("white") << "white"
                           << "white"
                           << "0,0=255 359,359=255 180,180=255";
    // Without a size the squares are 10 px: pixel 9 is still in the first black square and pixel
    // 10 in the next. At 359,359 both square indices are 35, their sum is even, and the pixel is
    // black like the first.
    QTest::newRow("button checker") << "checker"
                                    << "checker"
                                    << "0,0=0 9,9=0 10,0=255 0,10=255 10,10=0 359,359=0";
    // The ramp reaches exactly 0 and 255 at the two edges, so the divisor is 359: column 180 gives
    // 180 * 255 / 359 = 127.9, rounded to 128.
    QTest::newRow("ramp h") << "ramp:h"
                            << "ramp:h"
                            << "0,0=0 0,359=0 180,180=128 359,0=255 359,359=255";
    QTest::newRow("ramp h rev") << "ramp:h:rev"
                                << "ramp:h:rev"
                                << "0,0=255 179,0=128 359,0=0";
    QTest::newRow("ramp v") << "ramp:v"
                            << "ramp:v"
                            << "0,0=0 359,0=0 0,359=255";
    // 16 steps on 360 px are 22.5 px each, so the edges fall unevenly: 22 * 16 / 360 is still step
    // 0, 23 * 16 / 360 is step 1. Step 1 of 0-15 has the level 255 / 15 = 17.
    QTest::newRow("steps 16 h") << "steps:16:h"
                                << "steps:16:h"
                                << "0,0=0 22,0=0 23,0=17 23,359=17 359,0=255";
    QTest::newRow("steps 2 v") << "steps:2:v"
                               << "steps:2:v"
                               << "0,179=0 0,180=255 359,179=0";
    // With more than half as many steps as pixels, steps are one or two pixels wide: column 1
    // gives 256 / 360, step 0, and column 2 gives 512 / 360, step 1. Column 358 gives 254.6, cut
    // to 254.
    QTest::newRow("steps 256 h") << "steps:256:h"
                                 << "steps:256:h"
                                 << "0,0=0 1,0=0 2,0=1 358,0=254 359,0=255";
    QTest::newRow("steps 16 v rev") << "steps:16:v:rev"
                                    << "steps:16:v:rev"
                                    << "0,0=255 0,359=0";
    QTest::newRow("checker 1") << "checker:1"
                               << "checker:1"
                               << "0,0=0 1,0=255 0,1=255 1,1=0 359,359=0";
    QTest::newRow("checker 1 inv") << "checker:1:inv"
                                   << "checker:1:inv"
                                   << "0,0=255 1,0=0";
    QTest::newRow("checker 180") << "checker:180"
                                 << "checker:180"
                                 << "179,179=0 180,0=255 0,180=255 180,180=0";
    // An omitted line width is written out in the canonical text, unlike the plain checker above,
    // which stays as typed. The first line is the white one.
    QTest::newRow("lines h default 1") << "lines:h"
                                       << "lines:h:1"
                                       << "0,0=255 0,1=0 359,2=255 359,359=0";
    QTest::newRow("lines v 3") << "lines:v:3"
                               << "lines:v:3"
                               << "0,0=255 2,0=255 3,0=0 5,359=0 6,0=255";
    QTest::newRow("lines h 2 inv") << "lines:h:2:inv"
                                   << "lines:h:2:inv"
                                   << "0,0=0 0,1=0 0,2=255 0,3=255";
    // The inversion may follow the direction directly; the width still takes its default of 1 and
    // appears before it in the canonical text.
    QTest::newRow("lines v inv") << "lines:v:inv"
                                 << "lines:v:1:inv"
                                 << "0,0=0 1,0=255";
    // The percentage is of the area, not of the side: 25 % is a square of side 360 * sqrt(0.25) =
    // 180, centred on 90-269.
    QTest::newRow("window 25")
        << "window:25:255:0"
        << "window:25:255:0"
        << "0,0=0 89,180=0 90,180=255 269,180=255 270,180=0 180,89=0 180,90=255 180,270=0";
    // 1 % of the area is a side of 36, so the box covers 162-197.
    QTest::newRow("window 1") << "window:1:200:50"
                              << "window:1:200:50"
                              << "161,180=50 162,162=200 197,197=200 198,180=50";
    QTest::newRow("window 100") << "window:100:10:20"
                                << "window:100:10:20"
                                << "0,0=10 359,359=10";
    QTest::newRow("border") << "border"
                            << "border"
                            << "0,0=255 359,180=255 180,0=255 180,359=255 1,1=0 180,180=0";
    QTest::newRow("border round") << "border:round"
                                  << "border:round"
                                  << "0,180=255 1,180=0 180,359=255 0,0=0 180,180=0";
    // The panel has an even number of pixels and so no middle one: each arm is two pixels wide,
    // 179 and 180.
    QTest::newRow("crosshair") << "crosshair"
                               << "crosshair"
                               << "179,0=255 180,359=255 178,0=0 181,0=0 0,179=255 0,180=255 0,181=0";
    // Ring k of pitch P: its outermost pixel on the centre row is 180 + kP - 1, its innermost 180 - kP.
    QTest::newRow("circles 30")
        << "circles:30"
        << "circles:30"
        << "209,180=255 210,180=0 208,180=0 150,180=255 151,180=0 239,180=255 0,180=255 180,180=0 0,0=0";
    // At the smallest pitch the first ring ends at column 180 + 2 - 1 = 181 and the second at 183,
    // with a dark pixel on the far side of each.
    QTest::newRow("circles 2") << "circles:2"
                               << "circles:2"
                               << "181,180=255 180,180=0 183,180=255 184,180=0";
    // Lines start at 0 and repeat every 30 px, so the last are at 330 and none closes the right or
    // bottom edge. The crosshatch rows further down count from the centre instead.
    QTest::newRow("grid 30") << "grid:30"
                             << "grid:30"
                             << "0,0=255 30,5=255 5,30=255 5,5=0 330,1=255 359,359=0";
    // The disc has radius 180 about the centre of the panel, measured to pixel centres. On the
    // diagonal, pixel 52 is 127.5 * sqrt(2) = 180.3 away and stays dark, pixel 53 is 126.5 *
    // sqrt(2) = 178.9 away and is lit.
    QTest::newRow("circle") << "circle"
                            << "circle"
                            << "180,180=255 0,180=255 180,0=255 0,0=0 359,359=0 52,52=0 53,53=255";
    QTest::newRow("circle 128") << "circle:128"
                                << "circle:128"
                                << "180,180=128 0,0=0";
    QTest::newRow("leading zeros") << "window:0000000025:0000000255:000"
                                   << "window:25:255:0"
                                   << "0,0=0 90,180=255";
    // Past the gray LUT: the same picture, and the form says so.
    QTest::newRow("raw gray") << " RAW: Gray:128 "
                              << "raw:gray:128"
                              << "0,0=128 359,359=128";
    QTest::newRow("raw window") << "raw:window:25:255:0"
                                << "raw:window:25:255:0"
                                << "180,180=255 0,0=0";
    // The raw prefix is also accepted after blink, but the canonical text puts it in front, so
    // both spellings become the same pattern.
    QTest::newRow("raw blink") << "blink:raw:gray:7:2"
                               << "raw:blink:gray:7:2"
                               << "0,0=7";
    // A pixel takes the first level where x + y is even: 359 + 359 gives 255, 358 + 359 gives 0.
    QTest::newRow("flicker dot") << "flicker:dot:255:0"
                                 << "flicker:dot:255:0"
                                 << "0,0=255 1,0=0 0,1=0 1,1=255 358,359=0 359,359=255";
    QTest::newRow("flicker row") << "flicker:row:10:20"
                                 << "flicker:row:10:20"
                                 << "0,0=10 5,0=10 0,1=20 359,1=20 0,2=10 359,359=20";
    QTest::newRow("flicker col") << "flicker:col:10:20"
                                 << "flicker:col:10:20"
                                 << "0,0=10 1,0=20 1,5=20 2,7=10 359,0=20";
    // (x / 2 + y) even: pairs of columns, shifted by one pair on each row.
    QTest::newRow("flicker 2dot, case") << "FLICKER : 2DOT : 255 : 0"
                                        << "flicker:2dot:255:0"
                                        << "0,0=255 1,0=255 2,0=0 3,0=0 4,0=255 0,1=0 1,1=0 2,1=255 3,1=255";
    // Side 40 centred: columns and rows 160-199.
    QTest::newRow("patch centred, default background")
        << "patch:255:40"
        << "patch:255:40:0"
        << "159,180=0 160,180=255 199,180=255 200,180=0 180,159=0 180,160=255 180,199=255 180,200=0";
    // An odd side leans left and up: 159-199.
    QTest::newRow("patch odd side on a background") << "patch:200:41:50"
                                                    << "patch:200:41:50"
                                                    << "158,180=50 159,180=200 199,199=200 200,180=50 0,0=50";
    // The number of fields after the side decides their meaning: one is the background, two are X
    // and Y with background 0, three are background, X and Y. Here 5 and 7 are the position, and
    // the canonical text adds the 0 before them.
    QTest::newRow("patch placed") << "patch:128:20:5:7"
                                  << "patch:128:20:0:5:7"
                                  << "4,7=0 5,7=128 24,26=128 25,26=0 5,6=0 24,27=0";
    // 350 + 10 = 360 is the furthest a square of side 10 can go: it touches the last column and
    // row without leaving the panel.
    QTest::newRow("patch in the corner") << "patch:255:10:3:350:350"
                                         << "patch:255:10:3:350:350"
                                         << "349,355=3 350,350=255 359,359=255 350,349=3";
    QTest::newRow("patch whole panel") << "patch:9:360"
                                       << "patch:9:360:0"
                                       << "0,0=9 359,359=9";
    // Side 120 from 120; the band 60 px on every side: 60-299.
    QTest::newRow("crosstalk")
        << "crosstalk:120:0:128:64"
        << "crosstalk:120:0:128:64"
        << "59,180=128 60,180=64 119,180=64 120,180=0 239,180=0 240,180=64 299,180=64 300,180=128 "
           "180,59=128 180,60=64 60,60=64 59,59=128 0,0=128";
    // The band is half the side, rounded down: 41 gives 20 px, so the box at 159-199 gets a band
    // at 139-158 and 200-219.
    QTest::newRow("crosstalk odd side") << "crosstalk:41:255:0:100"
                                        << "crosstalk:41:255:0:100"
                                        << "138,180=0 139,180=100 158,180=100 159,180=255 199,180=255 "
                                           "200,180=100 219,180=100 220,180=0";
    // The box covers 30-329, and a band of 150 px would begin at -120. It is cut at the panel's
    // edge, so the ground level 0 appears nowhere.
    QTest::newRow("crosstalk band clipped")
        << "crosstalk:300:255:0:128"
        << "crosstalk:300:255:0:128"
        << "0,0=128 29,180=128 30,30=255 329,329=255 330,180=128 359,359=128";
    // 127.5 + 127.5 cos(pi K r^2 / 360), r from the centre to the pixel's centre.
    QTest::newRow("zoneplate") << "zoneplate"
                               << "zoneplate"
                               << "179,179=255 180,180=255 198,180=1 199,180=2 205,180=232 0,180=128 0,0=0 "
                                  "359,0=0";
    // A chirp of 1 is dropped from the canonical text, so the short and the long form read back as
    // one pattern.
    QTest::newRow("zoneplate 1 is the default") << "zoneplate:1"
                                                << "zoneplate"
                                                << "179,180=255";
    // At 180,190 the offsets are 0.5 and 10.5, so r^2 = 110.5. The angle is pi * 4 * 110.5 / 360 =
    // 3.86, its cosine -0.755, and the level 127.5 - 96.2 = 31.
    QTest::newRow("zoneplate 4") << "zoneplate:4"
                                 << "zoneplate:4"
                                 << "180,190=31 179,179=255";
    QTest::newRow("zoneplate 3") << "zoneplate:3"
                                 << "zoneplate:3"
                                 << "250,250=16";
    // Columns 180 + 30k and 179 - 30k, rows alike.
    QTest::newRow("crosshatch 30")
        << "crosshatch:30"
        << "crosshatch:30"
        << "180,5=255 179,5=255 181,5=0 178,5=0 210,5=255 209,5=0 149,5=255 150,5=0 29,5=255 28,5=0 "
           "330,5=255 0,5=0 359,5=0 5,180=255 5,179=255 5,29=255 5,330=255 5,5=0";
    // The next lines would be at 180 + 180 = 360 and 179 - 180 = -1, both just outside the panel,
    // so only the central pair is left.
    QTest::newRow("crosshatch 180") << "crosshatch:180"
                                    << "crosshatch:180"
                                    << "179,0=255 180,0=255 0,0=0 359,359=0";
}

// Takes one row through the whole chain: the text is parsed, written back and parsed again, then
// rendered and probed. The second parse proves that the canonical text loses nothing of the
// pattern.
void TestPatterns::probes()
{
    QFETCH(QString, text);
    QFETCH(QString, canonical);
    QFETCH(QString, probes);

    const ParseResult parsed = parse(text);
    // On failure the pattern is empty, so this check must come before the dereferences below; the
    // parser's own message becomes the failure text.
    QVERIFY2(parsed.pattern, qPrintable(parsed.error));
    QVERIFY(parsed.error.isEmpty());
    QCOMPARE(toText(*parsed.pattern), canonical);
    QCOMPARE(parse(canonical).pattern, parsed.pattern);

    const cv::Mat image = render(*parsed.pattern);
    // Shape and type are settled before the probes read single pixels. Continuity matters to code
    // that reads image.data as one run of kPixels bytes, as the checksum test does.
    QCOMPARE(image.rows, kSide);
    QCOMPARE(image.cols, kSide);
    QCOMPARE(image.type(), CV_8UC1);
    QVERIFY(image.isContinuous());
    checkProbes(image, probes);
    // Pure: the same parameters give the same bytes.
    QVERIFY(same(render(*parsed.pattern), image));
}

// The messages are matched as substrings, so a row may give just the part that matters to it, such
// as the start of the list of known patterns.
void TestPatterns::errors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    QTest::newRow("empty") << "  "
                           << "no pattern given";
    QTest::newRow("unknown") << "grey:12"
                             << "unknown pattern \"grey\"; known are white, checker, gray, ramp";
    QTest::newRow("missing level") << "gray"
                                   << "gray: missing level (0-255); the form is gray:G";
    QTest::newRow("level too high") << "gray:256"
                                    << "gray: level 256 is outside 0-255";
    // A sign is refused as not being a number at all, so a negative value never gets as far as the
    // range check.
    QTest::newRow("negative") << "gray:-1"
                              << "gray: level \"-1\" is not a whole number";
    QTest::newRow("not a number") << "gray:12x"
                                  << "gray: level \"12x\" is not a whole number";
    // A number too large to convert gets the same message as text that is no number, not the one
    // for a value outside the range.
    QTest::newRow("huge") << "gray:99999999999"
                          << "not a whole number";
    // A colon with nothing after it makes an empty field, which is reported differently from a
    // field that is missing altogether, as in the row for plain gray above.
    QTest::newRow("empty field") << "gray:"
                                 << "gray: level \"\" is not a whole number";
    QTest::newRow("extra field") << "gray:1:2"
                                 << "gray: unexpected field \"2\"; the form is gray:G";
    QTest::newRow("white with field") << "white:1"
                                      << "white: unexpected field \"1\"; the form is white";
    QTest::newRow("direction") << "ramp:d"
                               << "ramp: direction \"d\" must be h or v; the form is ramp:h|v[:rev]";
    // Each form takes its own closing word: ramp knows rev but not inv, and lines, below, inv but
    // not rev.
    QTest::newRow("ramp inv") << "ramp:h:inv"
                              << "ramp: unexpected field \"inv\"";
    QTest::newRow("one step") << "steps:1:h"
                              << "steps: number of steps 1 is outside 2-256";
    QTest::newRow("steps no direction") << "steps:16"
                                        << "steps: missing direction (h or v)";
    QTest::newRow("square 0") << "checker:0"
                              << "checker: square size 0 is outside 1-180; the form is checker:S[:inv]";
    QTest::newRow("square 181") << "checker:181"
                                << "square size 181 is outside 1-180";
    QTest::newRow("line width 0") << "lines:h:0"
                                  << "lines: line width 0 is outside 1-180";
    QTest::newRow("lines rev") << "lines:h:2:rev"
                               << "lines: unexpected field \"rev\"";
    QTest::newRow("window short") << "window:25:255"
                                  << "window: missing background gray (0-255)";
    QTest::newRow("window 0 %") << "window:0:1:2"
                                << "window: size in % 0 is outside 1-100";
    QTest::newRow("window gray") << "window:10:300:0"
                                 << "window: box gray 300 is outside 0-255";
    QTest::newRow("pitch 1") << "circles:1"
                             << "circles: pitch 1 is outside 2-180";
    QTest::newRow("grid missing") << "grid"
                                  << "grid: missing pitch (2-180)";
    QTest::newRow("border square") << "border:square"
                                   << "border: unexpected field \"square\"";
    QTest::newRow("circle gray") << "circle:x"
                                 << "circle: gray \"x\" is not a whole number";
    // Digits of other scripts are no numbers (they read as 0): full-width, as input methods type them.
    QTest::newRow("full-width level") << "gray:１２８"
                                      << "gray: level \"１２８\" is not a whole number";
    QTest::newRow("full-width window size") << "window:２５:255:0"
                                            << "window: size in % \"２５\" is not a whole number";
    QTest::newRow("Arabic-Indic circle gray") << "circle:١٢٨"
                                              << "circle: gray \"١٢٨\" is not a whole number";
    QTest::newRow("raw twice") << "raw:raw:gray:1"
                               << "raw: is written once";
    // Once the prefix is taken off nothing remains, so the error is the same as for blank input.
    QTest::newRow("raw alone") << "raw:"
                               << "no pattern given";
    QTest::newRow("flicker kind")
        << "flicker:x:1:2"
        << "flicker: inversion \"x\" must be dot or row or col or 2dot; the form is "
           "flicker:dot|row|col|2dot:A:B";
    QTest::newRow("flicker short") << "flicker:dot:1"
                                   << "flicker: missing B (0-255)";
    QTest::newRow("patch side 0") << "patch:1:0"
                                  << "patch: side 0 is outside 1-360";
    // X is within 0-359 by itself, but 321 + 40 = 361 passes the edge by one pixel. This check
    // needs side and position together, so it has a message of its own.
    QTest::newRow("patch leaves the panel")
        << "patch:255:40:0:321:0"
        << "patch: a square of side 40 at 321, 0 leaves the panel (X + S and Y + S must be at most 360)";
    QTest::newRow("patch leaves at the bottom") << "patch:255:40:0:321"
                                                << "a square of side 40 at 0, 321 leaves the panel";
    // The range of X is checked before the fit of the square, hence this message and not the one
    // about leaving the panel.
    QTest::newRow("patch x out") << "patch:1:1:360:0"
                                 << "patch: X 360 is outside 0-359";
    QTest::newRow("patch four more") << "patch:1:1:0:0:0:0"
                                     << "patch: unexpected field \"0\"";
    QTest::newRow("crosstalk short") << "crosstalk:100:0:128"
                                     << "crosstalk: missing surround level (0-255)";
    QTest::newRow("zoneplate chirp") << "zoneplate:17"
                                     << "zoneplate: chirp 17 is outside 1-16";
    QTest::newRow("crosshatch pitch") << "crosshatch:1"
                                      << "crosshatch: pitch 1 is outside 2-180";
}

void TestPatterns::errors()
{
    QFETCH(QString, text);
    QFETCH(QString, message);

    const ParseResult parsed = parse(text);
    QVERIFY(!parsed.pattern);
    QVERIFY2(parsed.error.contains(message), qPrintable(parsed.error));
}

// Each form's example has to be canonical as well as valid: writing the parsed pattern back must
// give the very same text.
void TestPatterns::everyFormsExampleParses()
{
    for (const Form &form : forms()) {
        const ParseResult parsed = parse(QLatin1String(form.example));
        QVERIFY2(parsed.pattern, qPrintable(parsed.error));
        QCOMPARE(toText(*parsed.pattern), QLatin1String(form.example));
    }
}

void TestPatterns::lists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("canonical");
    QTest::addColumn<QString>("error");

    // Commas, semicolons and line breaks all separate entries, and empty entries between them are
    // skipped. The canonical list is joined with a comma and a blank.
    QTest::newRow("commas and lines") << "gray:0, ramp:h\n\nsteps:8:v ;white"
                                      << "gray:0, ramp:h, steps:8:v, white"
                                      << "";
    QTest::newRow("one") << "circle"
                         << "circle"
                         << "";
    // Empty entries are skipped but still counted: gray:0 is entry 1, the gap entry 2 and gray:300
    // entry 3. One bad entry leaves the whole list empty.
    QTest::newRow("bad entry") << "gray:0,,gray:300"
                               << ""
                               << "entry 3 (gray:300): gray: level 300 is outside 0-255";
    QTest::newRow("empty") << " , \n"
                           << ""
                           << "no pattern given";
}

void TestPatterns::lists()
{
    QFETCH(QString, text);
    QFETCH(QString, canonical);
    QFETCH(QString, error);

    const ListParseResult parsed = parseList(text);
    // Only the beginning of the message is compared, so a row may leave out its tail. An empty
    // expectation would match any message this way, which is why the next line also compares
    // whether there is an error at all.
    QCOMPARE(parsed.error.left(error.size()), error);
    QCOMPARE(parsed.error.isEmpty(), error.isEmpty());
    QCOMPARE(toText(parsed.patterns), canonical);
    if (error.isEmpty())
        QCOMPARE(parseList(canonical).patterns, parsed.patterns);
}

void TestPatterns::buttonPatternsKeepTheirFrames()
{
    const Pattern white = *parse(QStringLiteral("white")).pattern;
    const Pattern checker = *parse(QStringLiteral("checker")).pattern;
    QCOMPARE(fixedFrame(white), FixedFrame::AllWhite);
    QCOMPARE(fixedFrame(checker), FixedFrame::Checker);
    // The fixed frame goes with the form, not with the picture: checker:10 and gray:255 look the
    // same as the two button patterns, yet get no fixed frame.
    QCOMPARE(fixedFrame(*parse(QStringLiteral("checker:10")).pattern), FixedFrame::None);
    QCOMPARE(fixedFrame(*parse(QStringLiteral("gray:255")).pattern), FixedFrame::None);

    // What the board shows of the buttons' frames is what the library renders.
    QVERIFY(same(render(white), lowBytes(DevicePacket::allWhiteFrame())));
    QVERIFY(same(render(checker), lowBytes(DevicePacket::checkerFrame())));
    QVERIFY(same(render(checker), render(*parse(QStringLiteral("checker:10")).pattern)));
}

void TestPatterns::grayFrameKeepsEveryPixel()
{
    // A 1-px pattern must reach the board unblurred through the still-frame builder.
    for (const char *text : {"checker:1", "lines:v:1", "steps:256:h", "circles:2"}) {
        // The four patterns have detail one pixel wide in both directions, along one axis, in
        // near-neighbouring levels and on curves. Any smoothing or scaling on the way into the
        // packet would change some byte.
        const cv::Mat image = render(*parse(QLatin1String(text)).pattern);
        QVERIFY2(same(lowBytes(DevicePacket::grayFrame(image, false)), image), text);
    }
}

void TestPatterns::checksum()
{
    // 0xCBF43926 is the well-known check value of CRC-32 for these nine digits.
    QCOMPARE(crc32(reinterpret_cast<const uchar *>("123456789"), 9), 0xCBF43926u);
    // A whole frame of varied bytes, and a short piece, against zlib's crc32 of the same bytes.
    QByteArray varied(kPixels, Qt::Uninitialized);
    // Adding the row number shifts the sequence from row to row, so rows differ and a sum that
    // mixed them up would not match.
    for (int i = 0; i < kPixels; ++i)
        varied[i] = char((i * 7 + i / kSide) % 256);
    const auto *bytes = reinterpret_cast<const uchar *>(varied.constData());
    QCOMPARE(crc32(bytes, kPixels), 0x80256028u);
    QCOMPARE(crc32(bytes, 13), 0x1524e6cau);
    // The text is eight lower-case hex digits, with leading zeros kept.
    QCOMPARE(checksumText(0xCBF43926u), QStringLiteral("cbf43926"));
    QCOMPARE(checksumText(0x1u), QStringLiteral("00000001"));

    const cv::Mat image = render(*parse(QStringLiteral("ramp:h")).pattern);
    QCOMPARE(frameChecksum(image), crc32(image.data, kPixels));
    // Summing the first 1000 bytes and passing the result on as the start for the rest must equal
    // the sum in one go.
    QCOMPARE(crc32(image.data + 1000, kPixels - 1000, crc32(image.data, 1000)), frameChecksum(image));
    QVERIFY(frameChecksum(image) != frameChecksum(render(*parse(QStringLiteral("ramp:h:rev")).pattern)));
    // A view into a larger image counts by its own pixels.
    cv::Mat wide(kSide, kSide + 8, CV_8UC1, cv::Scalar(3));
    // The view leaves four columns of gray 3 on either side, so its rows are not adjacent in
    // memory. Reading it as one run would take in those columns and change the sum.
    image.copyTo(wide(cv::Rect(4, 0, kSide, kSide)));
    QCOMPARE(frameChecksum(wide(cv::Rect(4, 0, kSide, kSide))), frameChecksum(image));
    // An image that is not of the panel's size has the checksum 0.
    QCOMPARE(frameChecksum(wide), 0u);
}

void TestPatterns::checksumOfAnyLengthAndStart_data()
{
    // Long pieces are folded 64 and 16 bytes at a time and their last bytes taken one by one: the
    // lengths sit on each side of those steps, at every alignment of the start.
    QTest::addColumn<int>("size");
    // For example 79 is 64 + 15 and leaves a tail one byte short of a 16-byte step, 80 is 64 + 16
    // and leaves none, and 191 is two long steps and 63 bytes.
    for (const int size :
         {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 191, 1000, kPixels, kPixels + 7})
        QTest::newRow(qPrintable(QString::number(size))) << size;
}

// Compares crc32 with the bitwise reference above for one length at 16 successive starts, both as
// a new sum and as a continued one.
void TestPatterns::checksumOfAnyLengthAndStart()
{
    QFETCH(int, size);
    constexpr int kMaxOffset = 16;
    // The 16 spare bytes keep the read inside the buffer at the last offset, 15, and give length 0
    // a real address to start from.
    std::vector<uchar> bytes(size_t(size + kMaxOffset));
    // The seed depends on the length alone, so each row has its own bytes and a failure can be
    // repeated exactly.
    quint32 seed = 0x9E3779B9u ^ quint32(size);
    for (uchar &b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        b = uchar(seed >> 24);
    }
    for (int offset = 0; offset < kMaxOffset; ++offset) {
        const uchar *data = bytes.data() + offset;
        QCOMPARE(crc32(data, size), bitwiseCrc32(data, size, 0));
        // Continued from an earlier piece, as the emulator sums a frame row by row.
        QCOMPARE(crc32(data, size, 0x12345678u), bitwiseCrc32(data, size, 0x12345678u));
    }
    // Every bit counts: one flipped bit anywhere changes the sum.
    if (size > 0) {
        const quint32 whole = crc32(bytes.data(), size);
        // For size 1 the index is 0, so the changed byte lies within the summed range for every
        // length above zero.
        bytes[size_t(size / 2)] ^= 0x10;
        QVERIFY(crc32(bytes.data(), size) != whole);
    }
}

// withLevel replaces a pattern's main level and keeps its other fields: the box of a window, the
// square of a patch or crosstalk. Values beyond 0-255 are clamped, so 266 becomes 255 and -16
// becomes 0.
void TestPatterns::levels()
{
    const Pattern gray = *parse(QStringLiteral("gray:250")).pattern;
    QCOMPARE(toText(withLevel(gray, 266)), QStringLiteral("gray:255"));
    QCOMPARE(toText(withLevel(gray, -16)), QStringLiteral("gray:0"));
    QCOMPARE(toText(withLevel(*parse(QStringLiteral("window:25:255:0")).pattern, 100)),
             QStringLiteral("window:25:100:0"));
    // A level that was left at its default is written out once it is changed.
    QCOMPARE(toText(withLevel(*parse(QStringLiteral("circle")).pattern, 64)), QStringLiteral("circle:64"));
    QCOMPARE(toText(withLevel(*parse(QStringLiteral("patch:255:40:9:0:0")).pattern, 7)),
             QStringLiteral("patch:7:40:9:0:0"));
    QCOMPARE(toText(withLevel(*parse(QStringLiteral("crosstalk:120:0:128:64")).pattern, 255)),
             QStringLiteral("crosstalk:120:255:128:64"));
    const Pattern ramp = *parse(QStringLiteral("ramp:v")).pattern;
    // A pattern without a single level, such as a ramp, reports so and comes back from withLevel
    // unchanged.
    QVERIFY(!hasLevel(ramp));
    QCOMPARE(withLevel(ramp, 3), ramp);
}

void TestPatterns::sweepLevels_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("step");
    QTest::addColumn<QList<int>>("levels");

    // The steps give 0, 64, 128 and 192; the next, 256, would pass the end, so the end itself
    // closes the list.
    QTest::newRow("up, last level kept") << 0 << 255 << 64 << QList<int>{0, 64, 128, 192, 255};
    // The step is given without a sign, and the direction follows from the two ends: 255, then
    // 127, then 0 in place of -1.
    QTest::newRow("down") << 255 << 0 << 128 << QList<int>{255, 127, 0};
    QTest::newRow("exact") << 10 << 12 << 1 << QList<int>{10, 11, 12};
    QTest::newRow("one level") << 10 << 10 << 5 << QList<int>{10};
    // The ends are clamped to 0-255 before the stepping starts. Stepping from -5 would give 195 as
    // the second level, not 200.
    QTest::newRow("clamped") << -5 << 300 << 200 << QList<int>{0, 200, 255};
    // A step of 0 would never reach the end, so the result is an empty list.
    QTest::newRow("no step") << 0 << 255 << 0 << QList<int>{};
}

void TestPatterns::sweepLevels()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, step);
    QFETCH(QList<int>, levels);
    // The namespace must be spelled out: inside the class the plain name finds this test slot,
    // which hides the library function despite the using directive.
    QCOMPARE(Patterns::sweepLevels(from, to, step), levels);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPatterns)
#include "tst_patterns.moc"
