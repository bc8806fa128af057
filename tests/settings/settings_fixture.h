// The setup the window's settings suites share: a scripted board A1, a temporary working folder,
// the system-scope settings and the throttle's state in temporary folders, the administrator
// password stored; and the pictures and packets they build their cases from.

#pragma once

#include "kelvane.h"

#include "admin_password.h"
#include "admin_throttle.h"
#include "board_window.h"
#include "device_packet.h"
#include "dialog_answerer.h"
#include "file_chooser.h"
#include "folders.h"
#include "log_file.h"
#include "scripted_board.h"
#include "timers.h"
#include "widgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#ifdef VEXORA_HAVE_LIBJPEG
#include <cstdio>
#include <jpeglib.h>
#endif

#include <cmath>
#include <memory>
#include <optional>

using testsupport::button;
using testsupport::child;
using testsupport::DialogAnswerer;
using testsupport::edit;
using testsupport::SeenDialog;

namespace settingstest {

inline const QString kPassword = QStringLiteral("482913");
inline constexpr int kFrameBytes = DevicePacket::packetLength(DevicePacket::kFramePayload);

inline QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Independent model of the voltage table packet from the operator's volts.
inline QByteArray referenceVoltagePacket(double vss, double vdd, double voff, double von, double vh,
                                         double vl)
{
    auto word = [](QByteArray &out, double v) {
        const auto n = static_cast<long long>(std::trunc(v));
        out.append(char((n >> 8) & 0xFF));
        out.append(char(n & 0xFF));
    };
    auto halved = [](double v) { return (v * 0.5 + 10.0) / 20.0 * 65535.0; };
    auto whole = [](double v) { return (v + 10.0) / 20.0 * 65535.0; };
    QByteArray out = hex("FF01");
    for (double v : {vss, vdd, voff, von, voff, von})
        word(out, halved(v));
    word(out, whole(0.0));
    const double high = whole(vh);
    const double low = whole(vl);
    for (int table = 0; table < 3; ++table)
        for (int i = 0; i < 256; ++i)
            word(out, (high - low) * 0.00390625 * i + low);
    return out + hex("0D0A");
}

inline QByteArray timingPacket(const QList<quint32> &words)
{
    QByteArray out = hex("FF02");
    for (quint32 w : words)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((w >> shift) & 0xFF));
    return out + hex("0D0A");
}

inline QByteArray encode(const cv::Mat &image, const char *ext, const std::vector<int> &params = {})
{
    std::vector<uchar> bytes;
    if (!cv::imencode(ext, image, bytes, params))
        qFatal("imencode %s failed", ext);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

// A picture whose left half is gray 200 and right half gray 50 (as BGR when colour is set).
inline cv::Mat twoHalves(bool colour)
{
    cv::Mat gray(240, 320, CV_8UC1, cv::Scalar(50));
    gray(cv::Rect(0, 0, 160, 240)).setTo(200);
    if (!colour)
        return gray;
    cv::Mat bgr;
    cv::cvtColor(gray, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

#ifdef VEXORA_HAVE_LIBJPEG
// OpenCV has no CMYK writer; libjpeg writes one with the Adobe marker, as print software does.
// Adobe CMYK is stored inverted: (255, 255, 255, k) is the gray level k.
inline QByteArray cmykJpeg()
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = 320;
    c.image_height = 240;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(320 * 4);
    for (int x = 0; x < 320; ++x) {
        row[x * 4 + 0] = row[x * 4 + 1] = row[x * 4 + 2] = 255;
        row[x * 4 + 3] = x < 160 ? 200 : 50;
    }
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    const QByteArray out(reinterpret_cast<const char *>(buffer), qsizetype(size));
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
}
#endif

// The offset of the frame-header segment's height field in a JPEG.
inline qsizetype frameHeaderSize(const QByteArray &jpeg)
{
    for (qsizetype i = 2; i + 1 < jpeg.size(); ++i)
        if (uchar(jpeg[i]) == 0xFF && (uchar(jpeg[i + 1]) == 0xC0 || uchar(jpeg[i + 1]) == 0xC2))
            return i + 5;
    return -1;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The gray image the board should get for a file, decoded as the window does it.
inline cv::Mat expectedGray(const QByteArray &bytes)
{
    const cv::Mat encoded(1, int(bytes.size()), CV_8UC1, const_cast<char *>(bytes.constData()));
    cv::Mat picture = cv::imdecode(encoded, cv::IMREAD_COLOR);
    cv::cvtColor(picture, picture, cv::COLOR_BGR2GRAY);
    return picture;
}

// The gray level the packet carries at a panel pixel.
inline int framePixel(const QByteArray &frame, int row, int col)
{
    const qsizetype at = 2 + (qsizetype(row) * DevicePacket::kFrameSide + col) * 2;
    return frame[at] == 0 ? uchar(frame[at + 1]) : -1;
}

} // namespace settingstest

Q_DECLARE_METATYPE(std::optional<QString>)

class SettingsFixture : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();

  protected:
    // Brings the first device-list refresh forward, opens board A1 and forgets the connection mark.
    bool openBoard(Kelvane &w)
    {
        if (w.refreshTimer().isActive())
            w.refreshTimer().start(0);
        return testsupport::openListedBoard(w, *m_backend, std::chrono::seconds(10));
    }
    QList<QByteArray> writes() const { return testsupport::writtenPackets(*m_backend); }
    void choose(Kelvane &w, const QString &path)
    {
        FileChooser::setChooser(
            [path](QWidget *, const QString &, const QString &, const QString &) { return path; });
        button(w, "pushButton_OpenFile_jpg")->click();
    }
    // Presses meet a shortened start guard, which the test then waits out by its timeout.
    static void shortenGuard(Kelvane &w) { w.startGuardTimer().setInterval(testsupport::kShortGuard); }
    static void waitOutGuard(Kelvane &w) { QVERIFY(testsupport::waitForTimeout(w.startGuardTimer())); }

    testsupport::RuntimeFolder m_runtime;
    QTemporaryDir m_system;
    QTemporaryDir m_emptySystem;
    testsupport::WorkFolder m_work;
    QTemporaryDir m_userData; // the throttle's state file lives here
    std::shared_ptr<d2xx::ScriptedBackend> m_backend;
};
