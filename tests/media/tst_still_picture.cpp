// Still pictures of every kind, from the file to the frame the emulated board shows: pixel for
// pixel by the reduction rules (16 bits by round(v / 257), alpha over black, palettes expanded,
// colour by the JPEG path's gray), the refusals, and the panel fits of a picture's placement.

#include "board_session.h"
#include "device_packet.h"
#include "gray_image.h"
#include "panel_fit.h"
#include "still_picture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <zlib.h>

#include <cstring>
#include <functional>

Q_DECLARE_METATYPE(cv::Mat)

namespace {

constexpr int kSide = DevicePacket::kFrameSide;

// The rules, written out apart from the loader's own arithmetic.
int toEight(quint64 v, quint64 full)
{
    return int((2 * 255 * v + full) / (2 * full));
}
int overBlack(quint64 c, quint64 a, quint64 full)
{
    return int((2 * 255 * c * a + full * full) / (2 * full * full));
}
// OpenCV's fixed-point BGR to gray, as the JPEG path reduces a decoded picture (all 2^24
// colours agree on this build).
int grayOf(int b, int g, int r)
{
    return (b * 3735 + g * 19235 + r * 9798 + (1 << 14)) >> 15;
}

// A noise picture of `channels` samples at `depth`, every value of the range possible.
cv::Mat noise(cv::Size size, int depth, int channels, int full, quint64 seed)
{
    cv::Mat m(size, CV_MAKETYPE(depth, channels));
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, full + 1);
    if (depth == CV_16U) { // every 16-bit level at least once, where the picture is large enough
        auto *samples = m.ptr<ushort>();
        for (size_t i = 0; i < std::min<size_t>(m.total() * size_t(channels), size_t(full) + 1); ++i)
            samples[i] = ushort(i);
    }
    return m;
}

// The gray the panel must show for a decoded-form picture (B, G, R[, A] or gray[, A]).
cv::Mat expectedGray(const cv::Mat &m, int full, bool alpha)
{
    cv::Mat out(m.size(), CV_8UC1);
    const int ch = m.channels();
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) {
            auto at = [&](int k) -> quint64 {
                return m.depth() == CV_16U ? m.ptr<ushort>(y)[x * ch + k] : m.ptr<uchar>(y)[x * ch + k];
            };
            auto eight = [&](int k) {
                return alpha ? overBlack(at(k), at(ch - 1), full) : toEight(at(k), full);
            };
            out.at<uchar>(y, x) = uchar(ch >= 3 ? grayOf(eight(0), eight(1), eight(2)) : eight(0));
        }
    return out;
}

QByteArray encoded(const cv::Mat &m, const char *ext, std::vector<int> params = {})
{
    std::vector<uchar> buf;
    if (!cv::imencode(ext, m, buf, params))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(buf.data()), qsizetype(buf.size()));
}

QByteArray bytesOf(std::initializer_list<char> list)
{
    return QByteArray(list.begin(), qsizetype(list.size()));
}
QByteArray be32(quint32 v)
{
    return bytesOf({char(v >> 24), char(v >> 16), char(v >> 8), char(v)});
}
QByteArray le32(quint32 v)
{
    return bytesOf({char(v), char(v >> 8), char(v >> 16), char(v >> 24)});
}
QByteArray le16(quint32 v)
{
    return bytesOf({char(v), char(v >> 8)});
}

QByteArray pngChunk(const char *type, const QByteArray &body)
{
    QByteArray typed = QByteArray(type) + body;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size()));
    return be32(quint32(body.size())) + typed + be32(quint32(crc));
}

QByteArray pngHead(int w, int h, int bits, int colour)
{
    const QByteArray ihdr =
        be32(quint32(w)) + be32(quint32(h)) + char(bits) + char(colour) + QByteArray(3, 0);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr);
}

// A PNG of our own, for the forms OpenCV does not write: rows of packed samples, filter 0.
QByteArray png(int w, int h, int bits, int colour, const std::function<QByteArray(int)> &row,
               const QByteArray &extra = {})
{
    QByteArray raw;
    for (int y = 0; y < h; ++y)
        raw += char(0) + row(y);
    QByteArray packed(int(compressBound(uLong(raw.size()))), 0);
    uLongf size = uLongf(packed.size());
    compress(reinterpret_cast<Bytef *>(packed.data()), &size,
             reinterpret_cast<const Bytef *>(raw.constData()), uLong(raw.size()));
    packed.resize(qsizetype(size));
    return pngHead(w, h, bits, colour) + extra + pngChunk("IDAT", packed) + pngChunk("IEND", {});
}

// A 32-bit BMP with a V5 header and an alpha mask, bottom-up, from BGRA samples.
QByteArray bmpWithAlpha(const cv::Mat &bgra)
{
    constexpr int kV5 = 124;
    const quint32 data = quint32(bgra.total() * 4);
    QByteArray info = le32(kV5) + le32(quint32(bgra.cols)) + le32(quint32(bgra.rows)) + le16(1) + le16(32) +
                      le32(3) + le32(data) + le32(2835) + le32(2835) + le32(0) + le32(0) + le32(0x00FF0000) +
                      le32(0x0000FF00) + le32(0x000000FF) + le32(0xFF000000);
    info += QByteArray(kV5 - info.size(), 0);
    QByteArray pixels;
    for (int y = bgra.rows - 1; y >= 0; --y)
        pixels += QByteArray(reinterpret_cast<const char *>(bgra.ptr(y)), bgra.cols * 4);
    const quint32 offset = 14 + kV5;
    return "BM" + le32(offset + data) + le32(0) + le32(offset) + info + pixels;
}

// An uncompressed 8-bit RGBA TIFF whose fourth sample is associated (premultiplied) alpha.
QByteArray premultipliedTiff(const cv::Mat &bgra)
{
    struct Entry
    {
        quint16 tag, type;
        quint32 count, value;
    };
    constexpr quint16 kShort = 3, kLong = 4;
    const quint32 w = quint32(bgra.cols), h = quint32(bgra.rows), size = w * h * 4;
    const Entry entries[] = {{256, kShort, 1, w}, {257, kShort, 1, h}, {258, kShort, 4, 0},
                             {259, kShort, 1, 1}, {262, kShort, 1, 2}, {273, kLong, 1, 0},
                             {277, kShort, 1, 4}, {278, kShort, 1, h}, {279, kLong, 1, size},
                             {284, kShort, 1, 1}, {338, kShort, 1, 1}};
    const quint32 bitsAt = 8 + 2 + 12 * quint32(std::size(entries)) + 4;
    const quint32 dataAt = bitsAt + 8;
    QByteArray out = QByteArray("II*\0", 4) + le32(8) + le16(quint32(std::size(entries)));
    for (const Entry &e : entries)
        out += le16(e.tag) + le16(e.type) + le32(e.count) +
               le32(e.tag == 258   ? bitsAt
                    : e.tag == 273 ? dataAt
                                   : e.value);
    out += le32(0) + le16(8) + le16(8) + le16(8) + le16(8);
    for (int y = 0; y < bgra.rows; ++y)
        for (int x = 0; x < bgra.cols; ++x) {
            const cv::Vec4b p = bgra.at<cv::Vec4b>(y, x);
            out += bytesOf({char(p[2]), char(p[1]), char(p[0]), char(p[3])});
        }
    return out;
}

QByteArray rowBytes(const cv::Mat &m, int y, bool bigEndian16 = false)
{
    const int n = int(m.cols * m.elemSize());
    QByteArray r(reinterpret_cast<const char *>(m.ptr(y)), n);
    if (bigEndian16 && m.depth() == CV_16U)
        for (int i = 0; i + 1 < n; i += 2)
            std::swap(r[i], r[i + 1]);
    return r;
}

// Samples in RGB order for the formats that store them so.
cv::Mat swapRedBlue(const cv::Mat &m)
{
    cv::Mat out = m.clone();
    const int ch = m.channels();
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) {
            if (m.depth() == CV_16U)
                std::swap(out.ptr<ushort>(y)[x * ch], out.ptr<ushort>(y)[x * ch + 2]);
            else
                std::swap(out.ptr<uchar>(y)[x * ch], out.ptr<uchar>(y)[x * ch + 2]);
        }
    return out;
}

QByteArray netpbm(const QByteArray &header, const cv::Mat &samplesInFileOrder)
{
    QByteArray out = header;
    for (int y = 0; y < samplesInFileOrder.rows; ++y)
        out += rowBytes(samplesInFileOrder, y, true);
    return out;
}

// The board's frame after the picture went the panel's way: the fit, the still frame, the board.
QImage boardFrame(const cv::Mat &gray, Media::PanelFit fit)
{
    cv::Mat panel;
    if (!Media::toPanel(gray, fit, panel))
        return QImage();
    const QByteArray packet = DevicePacket::grayFrame(panel, false);
    emulator::BoardSession board;
    board.feed(packet.constData(), packet.size(), 0);
    return board.panel().frame;
}

bool samePixels(const QImage &frame, const cv::Mat &expected, int tolerance, QString &why)
{
    if (frame.isNull() || frame.width() != expected.cols || frame.height() != expected.rows) {
        why = QStringLiteral("no frame of the expected size");
        return false;
    }
    for (int y = 0; y < expected.rows; ++y)
        for (int x = 0; x < expected.cols; ++x) {
            const int got = frame.constScanLine(y)[x];
            const int want = expected.at<uchar>(y, x);
            if (std::abs(got - want) > tolerance) {
                why = QStringLiteral("pixel (%1, %2): %3, expected %4").arg(x).arg(y).arg(got).arg(want);
                return false;
            }
        }
    return true;
}

} // namespace

class TestStillPicture : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void reachesTheBoard_data();
    void reachesTheBoard();
    void refused_data();
    void refused();
    void placement_data();
    void placement();

  private:
    QString write(const QString &name, const QByteArray &bytes);
    QTemporaryDir m_dir;
};

void TestStillPicture::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The test's gray is the JPEG path's gray: every level of each channel on its own and mixed.
    cv::Mat bgr = noise(cv::Size(256, 256), CV_8U, 3, 255, 7);
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) {
            cv::Vec3b alone(0, 0, 0);
            alone[c] = uchar(i);
            bgr.at<cv::Vec3b>(c, i) = alone;
        }
    cv::Mat gray;
    QVERIFY(Media::toGray8(bgr, gray));
    cv::Mat reference = expectedGray(bgr, 255, false);
    QCOMPARE(cv::countNonZero(gray != reference), 0);
}

QString TestStillPicture::write(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

void TestStillPicture::reachesTheBoard_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<cv::Mat>("expected");
    QTest::addColumn<int>("tolerance"); // 0 but for a lossy WebP

    const cv::Size side(kSide, kSide);
    quint64 seed = 1;
    // OpenCV writes these forms as it decodes them (B, G, R[, A] or gray).
    struct Written
    {
        const char *name;
        const char *ext;
        int depth;
        int channels;
    };
    const Written written[] = {
        {"PNG 8-bit gray", ".png", CV_8U, 1},     {"PNG 16-bit gray", ".png", CV_16U, 1},
        {"PNG 8-bit colour", ".png", CV_8U, 3},   {"PNG 16-bit colour", ".png", CV_16U, 3},
        {"PNG 8-bit alpha", ".png", CV_8U, 4},    {"PNG 16-bit alpha", ".png", CV_16U, 4},
        {"PGM 8-bit", ".pgm", CV_8U, 1},          {"PGM 16-bit", ".pgm", CV_16U, 1},
        {"PPM 8-bit", ".ppm", CV_8U, 3},          {"PPM 16-bit", ".ppm", CV_16U, 3},
        {"BMP 8-bit gray", ".bmp", CV_8U, 1},     {"BMP 24-bit colour", ".bmp", CV_8U, 3},
        {"TIFF 8-bit gray", ".tiff", CV_8U, 1},   {"TIFF 16-bit gray", ".tiff", CV_16U, 1},
        {"TIFF 8-bit colour", ".tiff", CV_8U, 3}, {"TIFF 16-bit colour", ".tiff", CV_16U, 3},
        {"TIFF 8-bit alpha", ".tiff", CV_8U, 4},  {"TIFF 16-bit alpha", ".tiff", CV_16U, 4},
        {"WebP lossless", ".webp", CV_8U, 3},     {"WebP lossless alpha", ".webp", CV_8U, 4},
    };
    for (const Written &w : written) {
        const int full = w.depth == CV_16U ? 65535 : 255;
        cv::Mat m = noise(side, w.depth, w.channels, full, seed++);
        if (w.channels == 4 && QByteArray(w.ext) == ".webp") // no colour kept under a clear pixel
            m.forEach<cv::Vec4b>([](cv::Vec4b &p, const int *) { p[3] = p[3] ? p[3] : 1; });
        QTest::newRow(w.name) << QString::fromLatin1(w.ext).prepend("picture") << encoded(m, w.ext)
                              << expectedGray(m, full, w.channels == 4) << 0;
    }

    const cv::Mat colour = noise(side, CV_8U, 3, 255, seed++);
    QTest::newRow("WebP lossy") << "lossy.webp" << encoded(colour, ".webp", {cv::IMWRITE_WEBP_QUALITY, 90})
                                << expectedGray(colour, 255, false) << 48;

    // Palette of four with one see-through entry; 2-bit indices.
    {
        const cv::Vec4b entries[] = {{10, 200, 30, 255}, {250, 0, 90, 128}, {0, 0, 0, 255}, {40, 40, 240, 0}};
        QByteArray plte, trns;
        for (const cv::Vec4b &e : entries) {
            plte += bytesOf({char(e[2]), char(e[1]), char(e[0])});
            trns += char(e[3]);
        }
        cv::Mat index = noise(side, CV_8U, 1, 3, seed++);
        cv::Mat bgra(side, CV_8UC4);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                bgra.at<cv::Vec4b>(y, x) = entries[index.at<uchar>(y, x)];
        const QByteArray bytes = png(
            kSide, kSide, 2, 3,
            [&](int y) {
                QByteArray r(kSide / 4, 0);
                for (int x = 0; x < kSide; ++x)
                    r[x / 4] = char(r[x / 4] | index.at<uchar>(y, x) << (6 - 2 * (x % 4)));
                return r;
            },
            pngChunk("PLTE", plte) + pngChunk("tRNS", trns));
        QTest::newRow("PNG palette, see-through entry")
            << "palette.png" << bytes << expectedGray(bgra, 255, true) << 0;
    }
    for (int bits : {8, 16}) {
        const int full = bits == 16 ? 65535 : 255;
        const cv::Mat ga = noise(side, bits == 16 ? CV_16U : CV_8U, 2, full, seed++);
        QTest::addRow("PNG %d-bit gray and alpha", bits)
            << "gray-alpha.png" << png(kSide, kSide, bits, 4, [&](int y) { return rowBytes(ga, y, true); })
            << expectedGray(ga, full, true) << 0;
    }
    {
        const cv::Mat levels = noise(side, CV_8U, 1, 15, seed++);
        const QByteArray bytes = png(kSide, kSide, 4, 0, [&](int y) {
            QByteArray r(kSide / 2, 0);
            for (int x = 0; x < kSide; ++x)
                r[x / 2] = char(r[x / 2] | levels.at<uchar>(y, x) << (x % 2 ? 0 : 4));
            return r;
        });
        QTest::newRow("PNG 4-bit gray") << "gray4.png" << bytes << expectedGray(levels, 15, false) << 0;
        // Level 9 is see-through: black.
        cv::Mat keyed = expectedGray(levels, 15, false);
        keyed.setTo(0, levels == 9);
        QTest::newRow("PNG 4-bit gray, transparent level")
            << "keyed.png"
            << png(
                   kSide, kSide, 4, 0,
                   [&](int y) {
                       QByteArray r(kSide / 2, 0);
                       for (int x = 0; x < kSide; ++x)
                           r[x / 2] = char(r[x / 2] | levels.at<uchar>(y, x) << (x % 2 ? 0 : 4));
                       return r;
                   },
                   pngChunk("tRNS", QByteArray("\0\x09", 2)))
            << keyed << 0;
    }
    {
        const cv::Mat m = noise(side, CV_16U, 1, 1000, seed++);
        QTest::newRow("PGM maxval 1000")
            << "m1000.pgm" << netpbm(QByteArray("P5\n# drawn by hand\n360 360\n1000\n"), m)
            << expectedGray(m, 1000, false) << 0;
        const cv::Mat m15 = noise(side, CV_8U, 1, 15, seed++);
        QTest::newRow("PGM maxval 15")
            << "m15.pnm" << netpbm(QByteArray("P5 360 360 15\n"), m15) << expectedGray(m15, 15, false) << 0;
        QByteArray plain("P2\n360 360\n255\n");
        const cv::Mat p = noise(side, CV_8U, 1, 255, seed++);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                plain += QByteArray::number(p.at<uchar>(y, x)) + (x + 1 < kSide ? " " : "\n");
        QTest::newRow("PGM plain text") << "plain.pgm" << plain << expectedGray(p, 255, false) << 0;
        const cv::Mat rgba = noise(side, CV_16U, 4, 65535, seed++);
        QTest::newRow("PAM 16-bit colour and alpha")
            << "colour.pam"
            << netpbm("P7\nWIDTH 360\nHEIGHT 360\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                      swapRedBlue(rgba))
            << expectedGray(rgba, 65535, true) << 0;
    }
    {
        const cv::Mat bgra = noise(side, CV_8U, 4, 255, seed++);
        cv::Mat bgr;
        std::vector<cv::Mat> planes;
        cv::split(bgra, planes);
        planes.pop_back();
        cv::merge(planes, bgr);
        QTest::newRow("TIFF associated alpha, taken as it is")
            << "premultiplied.tif" << premultipliedTiff(bgra) << expectedGray(bgr, 255, false) << 0;
        QTest::newRow("BMP 32-bit alpha")
            << "alpha.bmp" << bmpWithAlpha(bgra) << expectedGray(bgra, 255, true) << 0;
    }
}

void TestStillPicture::reachesTheBoard()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(cv::Mat, expected);
    QFETCH(int, tolerance);
    QVERIFY(!bytes.isEmpty());
    const QString path = write(name, bytes);
    const StillPicture::Result picture = StillPicture::load(path);
    QVERIFY2(picture.error.isEmpty(), qPrintable(picture.error));
    QCOMPARE(picture.gray.type(), CV_8UC1);
    QString why;
    QVERIFY2(samePixels(boardFrame(picture.gray, Media::PanelFit::Stretch), expected, tolerance, why),
             qPrintable(why));
}

void TestStillPicture::refused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("says");

    const cv::Mat small = noise(cv::Size(40, 30), CV_16U, 3, 65535, 99);
    const QByteArray pngBytes = encoded(small, ".png");
    const QByteArray tiff = encoded(small, ".tiff");
    QTest::newRow("PNG cut short") << "cut.png" << pngBytes.left(pngBytes.size() - 20)
                                   << "PNG file is incomplete";
    QTest::newRow("PNG without a header")
        << "bad.png" << pngBytes.left(8) + pngChunk("IEND", {}) << "PNG file is damaged";
    QTest::newRow("PNG over the pixel limit")
        << "huge.png" << png(20000, 20000, 8, 0, [](int) { return QByteArray(); })
        << "too large (20000 x 20000 pixels";
    QTest::newRow("PNG with damaged data")
        << "garbled.png"
        << pngHead(4, 4, 8, 0) + pngChunk("IDAT", "not deflated samples") + pngChunk("IEND", {})
        << "cannot be decoded";
    QTest::newRow("TIFF cut short") << "cut.tif" << tiff.left(tiff.size() / 2) << "TIFF file is incomplete";
    QTest::newRow("TIFF of floating point") << "float.tiff" << encoded(cv::Mat(8, 8, CV_32FC1, 0.5), ".tiff")
                                            << "(32-bit floating-point samples)";
    const QByteArray bmp = encoded(cv::Mat(30, 40, CV_8UC3, cv::Scalar::all(9)), ".bmp");
    QTest::newRow("BMP cut short") << "cut.bmp" << bmp.left(bmp.size() - 7) << "BMP file is incomplete";
    QTest::newRow("PGM cut short") << "cut.pgm" << encoded(cv::Mat(30, 40, CV_16UC1), ".pgm").left(100)
                                   << "PGM/PPM/PNM file is incomplete";
    QTest::newRow("PGM maxval 0") << "zero.pgm" << QByteArray("P5 1 1 0\n\0", 10)
                                  << "PGM/PPM/PNM file is damaged";
    const QByteArray webp = encoded(cv::Mat(30, 40, CV_8UC3, cv::Scalar::all(9)), ".webp");
    QTest::newRow("WebP cut short") << "cut.webp" << webp.left(webp.size() - 5) << "WebP file is incomplete";
    QTest::newRow("not a picture") << "notes.png" << QByteArray("some notes\n")
                                   << "not a JPEG, PNG, PGM/PPM/PNM, BMP, TIFF or WebP picture";
    QTest::newRow("empty") << "empty.tiff" << QByteArray() << "The file is empty";
}

void TestStillPicture::refused()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, says);
    const StillPicture::Result picture = StillPicture::load(write(name, bytes));
    QVERIFY(picture.gray.empty());
    QVERIFY2(picture.error.contains(says), qPrintable(picture.error));
    QVERIFY2(picture.error.contains(name), qPrintable(picture.error));
}

void TestStillPicture::placement_data()
{
    QTest::addColumn<int>("fit");
    QTest::addColumn<QSize>("size");
    // Panel (x, y) shows picture (x + dx, y + dy) inside the window [x0, x1) x [y0, y1), black outside.
    QTest::addColumn<QRect>("shown");
    QTest::addColumn<QPoint>("shift");

    const auto oneToOne = int(Media::PanelFit::OneToOne);
    QTest::newRow("1:1, 400 x 300") << oneToOne << QSize(400, 300) << QRect(0, 30, 360, 300)
                                    << QPoint(20, -30);
    QTest::newRow("1:1, 401 x 361") << oneToOne << QSize(401, 361) << QRect(0, 0, 360, 360) << QPoint(20, 0);
    QTest::newRow("1:1, 201 x 99") << oneToOne << QSize(201, 99) << QRect(79, 130, 201, 99)
                                   << QPoint(-79, -130);
    QTest::newRow("1:1, 360 x 360") << oneToOne << QSize(360, 360) << QRect(0, 0, 360, 360) << QPoint(0, 0);
    for (Media::PanelFit fit : {Media::PanelFit::Stretch, Media::PanelFit::Fit, Media::PanelFit::Fill})
        QTest::addRow("%s, 360 x 360, not resampled", Media::kPanelFitNames[int(fit)])
            << int(fit) << QSize(360, 360) << QRect(0, 0, 360, 360) << QPoint(0, 0);
}

void TestStillPicture::placement()
{
    QFETCH(int, fit);
    QFETCH(QSize, size);
    QFETCH(QRect, shown);
    QFETCH(QPoint, shift);
    // Never black, so that black on the panel is the placement's own.
    cv::Mat picture = noise(cv::Size(size.width(), size.height()), CV_8U, 1, 254, 5) + 1;
    cv::Mat expected(kSide, kSide, CV_8UC1, cv::Scalar(0));
    for (int y = shown.top(); y <= shown.bottom(); ++y)
        for (int x = shown.left(); x <= shown.right(); ++x)
            expected.at<uchar>(y, x) = picture.at<uchar>(y + shift.y(), x + shift.x());
    QString why;
    QVERIFY2(samePixels(boardFrame(picture, Media::PanelFit(fit)), expected, 0, why), qPrintable(why));
}

QTEST_GUILESS_MAIN(TestStillPicture)
#include "tst_still_picture.moc"
