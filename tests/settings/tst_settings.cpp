// The main window's settings, "Set", administrator lock, test patterns and still picture, driven
// through the real window, port manager and log manager on a scripted board.

#include "kelvane.h"

#include "admin_password.h"
#include "admin_throttle.h"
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

namespace {

const QString kPassword = QStringLiteral("482913");
constexpr int kFrameBytes = DevicePacket::packetLength(DevicePacket::kFramePayload);

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Independent model of the voltage table packet from the operator's volts.
QByteArray referenceVoltagePacket(double vss, double vdd, double voff, double von, double vh, double vl)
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

QByteArray timingPacket(const QList<quint32> &words)
{
    QByteArray out = hex("FF02");
    for (quint32 w : words)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((w >> shift) & 0xFF));
    return out + hex("0D0A");
}

QByteArray encode(const cv::Mat &image, const char *ext, const std::vector<int> &params = {})
{
    std::vector<uchar> bytes;
    if (!cv::imencode(ext, image, bytes, params))
        qFatal("imencode %s failed", ext);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

// A picture whose left half is gray 200 and right half gray 50 (as BGR when colour is set).
cv::Mat twoHalves(bool colour)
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
QByteArray cmykJpeg()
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
qsizetype frameHeaderSize(const QByteArray &jpeg)
{
    for (qsizetype i = 2; i + 1 < jpeg.size(); ++i)
        if (uchar(jpeg[i]) == 0xFF && (uchar(jpeg[i + 1]) == 0xC0 || uchar(jpeg[i + 1]) == 0xC2))
            return i + 5;
    return -1;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The gray image the board should get for a file, decoded as the window does it.
cv::Mat expectedGray(const QByteArray &bytes)
{
    const cv::Mat encoded(1, int(bytes.size()), CV_8UC1, const_cast<char *>(bytes.constData()));
    cv::Mat picture = cv::imdecode(encoded, cv::IMREAD_COLOR);
    cv::cvtColor(picture, picture, cv::COLOR_BGR2GRAY);
    return picture;
}

// The gray level the packet carries at a panel pixel.
int framePixel(const QByteArray &frame, int row, int col)
{
    const qsizetype at = 2 + (qsizetype(row) * DevicePacket::kFrameSide + col) * 2;
    return frame[at] == 0 ? uchar(frame[at + 1]) : -1;
}

} // namespace

Q_DECLARE_METATYPE(std::optional<QString>)

class TestSettings : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void configDefaults();
    void configRoundTrip();
    void handEditedConfig_data();
    void handEditedConfig();
    void unwritableConfig();
    void malformedConfigIsRewritten_data();
    void malformedConfigIsRewritten();
    void oversizedConfigIsLeftAlone();
    void inputRulePatterns();
    void inputRules_data();
    void inputRules();

    void sendExamples_data();
    void sendExamples();
    void sendRefusals_data();
    void sendRefusals();
    void storedValuesMeetTheRules_data();
    void storedValuesMeetTheRules();

    void adminLock_data();
    void adminLock();
    void unlockedRowSendsCalibrationUntilHidden();
    void throttleWaits_data();
    void throttleWaits();
    void throttleWithAClock();
    void wrongPasswordsAreThrottledAcrossRestarts();

    void patterns_data();
    void patterns();
    void patternsExcludeEachOther();

    void startWithoutFile();
    void pictureShownAndRemoved();
    void pictureWithoutDevice();
    void cancelKeepsPicture();
    void badFiles_data();
    void badFiles();
    void badFirstChoiceLeavesNoFile();
    void pictureVariants_data();
    void pictureVariants();

    void everyControlSaysWhatItSends();
    void enterInAFieldPressesSet();
    void droppedFiles_data();
    void droppedFiles();
    void dialogsOpenInTheLastFolder();
    void fitFollowsThePictureOnThePanel();
    void pictureFit_data();
    void pictureFit();

  private:
    // Brings the first device-list refresh forward, opens board A1 and forgets the connection mark.
    bool openBoard(Kelvane &w)
    {
        auto *combo = child<QComboBox>(w, "devicecomboBox");
        if (w.refreshTimer().isActive())
            w.refreshTimer().start(0);
        if (!QTest::qWaitFor([&] { return combo->count() > 0; }, 10000))
            return false;
        button(w, "openButton")->click();
        m_backend->clearCalls();
        return button(w, "openButton")->text() == QLatin1String("CLOSE");
    }
    QList<QByteArray> writes() const
    {
        QList<QByteArray> out;
        for (const auto &w : m_backend->writes())
            out << QByteArray(reinterpret_cast<const char *>(w.data()), qsizetype(w.size()));
        return out;
    }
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

void TestSettings::initTestCase()
{
    QVERIFY(m_runtime.install());
    QVERIFY(m_system.isValid());
    QVERIFY(m_emptySystem.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, m_system.path());
    QCOMPARE(AdminPassword::store(kPassword), AdminPassword::StoreResult::Stored);
    QVERIFY(m_userData.isValid());
    qputenv("XDG_DATA_HOME", m_userData.path().toLocal8Bit());
}

void TestSettings::init()
{
    QVERIFY(m_work.enter());
    m_backend = testsupport::installScriptedBackend({"A1"});
    FileChooser::setChooser({});
    AdminThrottle().recordSuccess(); // every case starts with no wrong tries behind it
}

void TestSettings::cleanup()
{
    FileChooser::setChooser({});
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, m_system.path());
    m_work.leave();
}

// ---- settings store ------------------------------------------------------------------------

void TestSettings::configDefaults()
{
    {
        Kelvane w;
        for (const char *name : {"lineEdit_vdd", "lineEdit_vss", "lineEdit_von", "lineEdit_voff",
                                 "lineEdit_grvh", "lineEdit_grvl"})
            QCOMPARE(edit(w, name)->text(), QString());
        QCOMPARE(edit(w, "lineEdit_fps")->text(), QStringLiteral("60"));
        QCOMPARE(child<QDoubleSpinBox>(w, "doubleSpinBox_calib")->value(), 0.0);
        QVERIFY(child<QWidget>(w, "widget_39")->isHidden());
    }
    // Teardown writes all eight keys and the fit, top-level, whatever changed.
    QSettings file(QStringLiteral("config.ini"), QSettings::IniFormat);
    QStringList keys = file.childKeys();
    QStringList expected{"lineEdit_vdd",        "lineEdit_vss",  "lineEdit_von",
                         "lineEdit_voff",       "lineEdit_grvh", "lineEdit_grvl",
                         "doubleSpinBox_calib", "lineEdit_fps",  "comboBox_fit"};
    keys.sort();
    expected.sort();
    QCOMPARE(keys, expected);
    QCOMPARE(file.value("lineEdit_fps").toString(), QStringLiteral("60"));
    QCOMPARE(file.value("lineEdit_vdd").toString(), QString());
    QCOMPARE(file.value("doubleSpinBox_calib").toDouble(), 0.0);
    QCOMPARE(file.value("comboBox_fit").toString(), QStringLiteral("Stretch"));
    QVERIFY(QFile(QStringLiteral("config.ini")).open(QIODevice::ReadOnly));
}

void TestSettings::configRoundTrip()
{
    {
        Kelvane w;
        w.show();
        edit(w, "lineEdit_vdd")->setText("9.75");
        edit(w, "lineEdit_vss")->setText("-2");
        edit(w, "lineEdit_von")->setText("19.9");
        edit(w, "lineEdit_voff")->setText("-12");
        edit(w, "lineEdit_grvh")->setText("5");
        edit(w, "lineEdit_grvl")->setText("");
        edit(w, "lineEdit_fps")->setText("30");
        child<QDoubleSpinBox>(w, "doubleSpinBox_calib")->setValue(0.37);
        child<QWidget>(w, "widget_39")->show();
        // Closed without "Set": the edits are saved all the same.
    }
    Kelvane w;
    QCOMPARE(edit(w, "lineEdit_vdd")->text(), QStringLiteral("9.75"));
    QCOMPARE(edit(w, "lineEdit_vss")->text(), QStringLiteral("-2"));
    QCOMPARE(edit(w, "lineEdit_von")->text(), QStringLiteral("19.9"));
    QCOMPARE(edit(w, "lineEdit_voff")->text(), QStringLiteral("-12"));
    QCOMPARE(edit(w, "lineEdit_grvh")->text(), QStringLiteral("5"));
    QCOMPARE(edit(w, "lineEdit_grvl")->text(), QString());
    QCOMPARE(edit(w, "lineEdit_fps")->text(), QStringLiteral("30"));
    QCOMPARE(child<QDoubleSpinBox>(w, "doubleSpinBox_calib")->value(), 0.37);
    // Every run starts locked.
    QVERIFY(child<QWidget>(w, "widget_39")->isHidden());
}

void TestSettings::handEditedConfig_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("calib");

    QTest::newRow("fps out of rule") << QByteArray("[General]\nlineEdit_fps=75\n") << "lineEdit_fps"
                                     << "75" << 0.0;
    QTest::newRow("voltage out of rule")
        << QByteArray("[General]\nlineEdit_vdd=50\nlineEdit_von=-99.5\n") << "lineEdit_von"
        << "-99.5" << 0.0;
    QTest::newRow("comma read as a list") << QByteArray("[General]\nlineEdit_vdd=1,5\n") << "lineEdit_vdd"
                                          << "1,5" << 0.0;
    QTest::newRow("not a number") << QByteArray("[General]\nlineEdit_vss=abc\n") << "lineEdit_vss"
                                  << "abc" << 0.0;
    QTest::newRow("calib above range") << QByteArray("[General]\ndoubleSpinBox_calib=5\n") << "lineEdit_fps"
                                       << "60" << 1.0;
    QTest::newRow("calib below range") << QByteArray("[General]\ndoubleSpinBox_calib=-3\n") << "lineEdit_fps"
                                       << "60" << 0.0;
    QTest::newRow("calib rounded") << QByteArray("[General]\ndoubleSpinBox_calib=0.456\n") << "lineEdit_fps"
                                   << "60" << 0.46;
    QTest::newRow("calib garbage") << QByteArray("[General]\ndoubleSpinBox_calib=xyz\n") << "lineEdit_fps"
                                   << "60" << 0.0;
    QTest::newRow("calib nan") << QByteArray("[General]\ndoubleSpinBox_calib=nan\n") << "lineEdit_fps"
                               << "60" << 0.0;
    QTest::newRow("key in another group") << QByteArray("[Other]\nlineEdit_fps=30\n") << "lineEdit_fps"
                                          << "60" << 0.0;
    static const char noise[] = "\x00\xff\xfe[[[=\n==\x01\x02]\nlineEdit\n";
    QTest::newRow("binary noise") << QByteArray(noise, sizeof noise - 1) << "lineEdit_fps"
                                  << "60" << 0.0;
}

void TestSettings::handEditedConfig()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(double, calib);
    QVERIFY(writeFile(QStringLiteral("config.ini"), file));

    Kelvane w;
    QCOMPARE(edit(w, field.toLatin1().constData())->text(), text);
    QCOMPARE(child<QDoubleSpinBox>(w, "doubleSpinBox_calib")->value(), calib);
}

// A settings file that cannot be written: "Set" still sends, and says the values were not saved.
void TestSettings::unwritableConfig()
{
    QVERIFY(QDir().mkdir(QStringLiteral("config.ini")));
    {
        Kelvane w;
        QCOMPARE(edit(w, "lineEdit_fps")->text(), QStringLiteral("60"));
        QVERIFY(openBoard(w));
        edit(w, "lineEdit_vdd")->setText("2");
        DialogAnswerer answers;
        button(w, "sendButton")->click();
        QCOMPARE(answers.texts().size(), 1);
        QVERIFY(answers.texts().first().contains("could not be written"));
        QCOMPARE(writes().size(), 2);
    }
    QVERIFY(QFileInfo(QStringLiteral("config.ini")).isDir());
}

// A file the INI reader complains about still loads, and the first "Set" rewrites it cleanly: the
// complaint about the old syntax is no write failure.
void TestSettings::malformedConfigIsRewritten_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("vdd");
    QTest::newRow("UTF-8 byte-order mark") << QByteArray("\xEF\xBB\xBF[General]\nlineEdit_vdd=3\n") << "3";
    QTest::newRow("line without =") << QByteArray("[General]\nlineEdit_vdd=3\nstray words\n") << "3";
    QTest::newRow("unterminated section") << QByteArray("[General\nlineEdit_vdd=3\n") << "3";
}

void TestSettings::malformedConfigIsRewritten()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, vdd);
    QVERIFY(writeFile(QStringLiteral("config.ini"), file));
    {
        Kelvane w;
        QCOMPARE(edit(w, "lineEdit_vdd")->text(), vdd);
        QVERIFY(openBoard(w));
        for (const char *value : {"4", "5"}) {
            edit(w, "lineEdit_vdd")->setText(QLatin1String(value));
            DialogAnswerer answers;
            button(w, "sendButton")->click();
            QCOMPARE(answers.texts(), QStringList{"Settings success!"});
            QSettings reread(QStringLiteral("config.ini"), QSettings::IniFormat);
            QCOMPARE(reread.value("lineEdit_vdd").toString(), QLatin1String(value));
            QCOMPARE(reread.status(), QSettings::NoError);
        }
        QCOMPARE(writes().size(), 4);
    }
    QFile rewritten(QStringLiteral("config.ini"));
    QVERIFY(rewritten.open(QIODevice::ReadOnly));
    QVERIFY(rewritten.readAll().startsWith("[General]\n"));
}

// Over 1 MiB: refused at start with a message, the defaults are used, and the file stays as it was
// through "Set" and teardown.
void TestSettings::oversizedConfigIsLeftAlone()
{
    QByteArray big("[General]\nlineEdit_vdd=7\nlineEdit_fps=30\n");
    big += QByteArray(1024 * 1024, ';');
    QVERIFY(writeFile(QStringLiteral("config.ini"), big));
    {
        DialogAnswerer answers;
        Kelvane w;
        w.show();
        QTRY_COMPARE(answers.seen.size(), 1);
        QCOMPARE(answers.seen[0].title, QStringLiteral("error"));
        QVERIFY2(answers.seen[0].text.contains("larger than 1 MiB"), qPrintable(answers.seen[0].text));
        QCOMPARE(edit(w, "lineEdit_vdd")->text(), QString());
        QCOMPARE(edit(w, "lineEdit_fps")->text(), QStringLiteral("60"));

        QVERIFY(openBoard(w));
        edit(w, "lineEdit_vdd")->setText("2");
        button(w, "sendButton")->click();
        QCOMPARE(answers.seen.size(), 2);
        QVERIFY2(answers.seen[1].text.contains("was not written"), qPrintable(answers.seen[1].text));
        QCOMPARE(writes().size(), 2); // the board still gets its settings
    }
    QFile file(QStringLiteral("config.ini"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == big);
}

// ---- input rules ---------------------------------------------------------------------------

void TestSettings::inputRulePatterns()
{
    Kelvane w;
    const QString ruleA = QStringLiteral("^(-?(10|[0-9](\\.[0-9]*)?))$");
    const QString ruleB = QStringLiteral("^-?(15|([0-1]?[0-9](\\.[0-9]*)?))$");
    const QString ruleC = QStringLiteral("^(60|[0-5]?[0-9])$");
    const std::pair<const char *, QString> expected[] = {
        {"lineEdit_vdd", ruleA}, {"lineEdit_vss", ruleA},  {"lineEdit_grvh", ruleA}, {"lineEdit_grvl", ruleA},
        {"lineEdit_von", ruleB}, {"lineEdit_voff", ruleB}, {"lineEdit_fps", ruleC},
    };
    for (const auto &[name, pattern] : expected) {
        auto *v = qobject_cast<const QRegularExpressionValidator *>(edit(w, name)->validator());
        QVERIFY2(v, name);
        QCOMPARE(v->regularExpression().pattern(), pattern);
        QCOMPARE(v->parent(), static_cast<QObject *>(&w));
    }
    // One validator per rule, shared.
    QCOMPARE(edit(w, "lineEdit_vdd")->validator(), edit(w, "lineEdit_grvl")->validator());
    QCOMPARE(edit(w, "lineEdit_von")->validator(), edit(w, "lineEdit_voff")->validator());
}

void TestSettings::inputRules_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");

    QTest::newRow("A 9.75") << "lineEdit_vdd"
                            << "9.75"
                            << "9.75";
    QTest::newRow("A point after 10") << "lineEdit_vdd"
                                      << "10.5"
                                      << "10";
    QTest::newRow("A -10") << "lineEdit_vss"
                           << "-10"
                           << "-10";
    QTest::newRow("A -0") << "lineEdit_grvh"
                          << "-0"
                          << "-0";
    QTest::newRow("A lone minus") << "lineEdit_grvl"
                                  << "-"
                                  << "-";
    QTest::newRow("A trailing point") << "lineEdit_vdd"
                                      << "9."
                                      << "9.";
    QTest::newRow("A 11") << "lineEdit_vdd"
                          << "11"
                          << "1";
    QTest::newRow("A letters") << "lineEdit_vdd"
                               << "x2y"
                               << "2";
    QTest::newRow("B 19.9") << "lineEdit_von"
                            << "19.9"
                            << "19.9";
    QTest::newRow("B 20") << "lineEdit_von"
                          << "20"
                          << "2";
    QTest::newRow("B -17") << "lineEdit_voff"
                           << "-17"
                           << "-17";
    QTest::newRow("B 15.5") << "lineEdit_voff"
                            << "15.5"
                            << "15.5";
    QTest::newRow("C 0") << "lineEdit_fps"
                         << "0"
                         << "0";
    QTest::newRow("C 05") << "lineEdit_fps"
                          << "05"
                          << "05";
    QTest::newRow("C 60") << "lineEdit_fps"
                          << "60"
                          << "60";
    QTest::newRow("C 61") << "lineEdit_fps"
                          << "61"
                          << "6";
    QTest::newRow("C 6.5") << "lineEdit_fps"
                           << "6.5"
                           << "6";
    QTest::newRow("C sign") << "lineEdit_fps"
                            << "-5"
                            << "5";
    QTest::newRow("C 123") << "lineEdit_fps"
                           << "123"
                           << "12";
}

void TestSettings::inputRules()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    Kelvane w;
    QLineEdit *e = edit(w, field.toLatin1().constData());
    e->clear();
    QTest::keyClicks(e, typed);
    QCOMPARE(e->text(), shown);
}

// ---- "Set" ---------------------------------------------------------------------------------

void TestSettings::sendExamples_data()
{
    QTest::addColumn<QStringList>("fields"); // Vss, Vdd, Voff, Von, Vh, Vl, FPS
    QTest::addColumn<bool>("calibShown");
    QTest::addColumn<double>("calib");
    QTest::addColumn<QByteArray>("calibPacket");
    QTest::addColumn<QByteArray>("voltagePrefix");
    QTest::addColumn<QList<quint32>>("timing");

    const QStringList example{"-2", "2", "-12", "12", "5", "0", "60"};
    const QList<quint32> at60{14400, 1200, 1200, 2700, 400, 1050, 200};
    const QByteArray examplePrefix = hex("FF0173328CCC3333CCCC3333CCCC7FFF7FFF803F807F");

    QTest::newRow("example, calibration hidden")
        << example << false << 0.5 << QByteArray() << examplePrefix << at60;
    QTest::newRow("calibration 0.50")
        << example << true << 0.5 << hex("FF0806660D0A") << examplePrefix << at60;
    QTest::newRow("calibration 1.00")
        << example << true << 1.0 << hex("FF080CCC0D0A") << examplePrefix << at60;
    QTest::newRow("fps 1") << QStringList{"-2", "2", "-12", "12", "5", "0", "1"} << false << 0.0
                           << QByteArray() << examplePrefix
                           << QList<quint32>{864000, 72000, 72000, 162000, 24000, 63000, 12000};
    QTest::newRow("fps 7 truncates") << QStringList{"-2", "2", "-12", "12", "5", "0", "7"} << false << 0.0
                                     << QByteArray() << examplePrefix
                                     << QList<quint32>{123428, 10285, 10285, 23142, 3428, 9000, 1714};
    QTest::newRow("voff -19.9, von 19.9")
        << QStringList{"-2", "2", "-19.9", "19.9", "5", "0", "60"} << false << 0.0 << QByteArray()
        << hex("FF0173328CCC00A3FF5B00A3FF5B7FFF") << at60;
    QTest::newRow("empty voltages") << QStringList{"", "", "", "", "", "", "60"} << false << 0.0
                                    << QByteArray() << hex("FF017FFF7FFF7FFF7FFF7FFF7FFF7FFF7FFF7FFF")
                                    << at60;
    QTest::newRow("falling tables") << QStringList{"0", "0", "0", "0", "-5", "5", "60"} << false << 0.0
                                    << QByteArray() << hex("FF017FFF") << at60;
    QTest::newRow("flat tables") << QStringList{"0", "0", "0", "0", "3", "3", "60"} << false << 0.0
                                 << QByteArray() << hex("FF017FFF") << at60;
}

void TestSettings::sendExamples()
{
    QFETCH(QStringList, fields);
    QFETCH(bool, calibShown);
    QFETCH(double, calib);
    QFETCH(QByteArray, calibPacket);
    QFETCH(QByteArray, voltagePrefix);
    QFETCH(QList<quint32>, timing);

    Kelvane w;
    w.show();
    QVERIFY(openBoard(w));
    const char *names[] = {"lineEdit_vss",  "lineEdit_vdd",  "lineEdit_voff", "lineEdit_von",
                           "lineEdit_grvh", "lineEdit_grvl", "lineEdit_fps"};
    for (int i = 0; i < 7; ++i)
        edit(w, names[i])->setText(fields[i]);
    child<QDoubleSpinBox>(w, "doubleSpinBox_calib")->setValue(calib);
    child<QWidget>(w, "widget_39")->setVisible(calibShown);

    DialogAnswerer answers;
    button(w, "sendButton")->click();

    QList<QByteArray> expected;
    if (calibShown)
        expected << calibPacket;
    expected << referenceVoltagePacket(fields[0].toDouble(), fields[1].toDouble(), fields[2].toDouble(),
                                       fields[3].toDouble(), fields[4].toDouble(), fields[5].toDouble());
    expected << timingPacket(timing);
    const QList<QByteArray> sent = writes();
    QCOMPARE(sent, expected);

    const QByteArray &voltage = sent[calibShown ? 1 : 0];
    QCOMPARE(voltage.size(), 1554);
    QVERIFY(voltage.startsWith(voltagePrefix));
    if (fields[4] == QLatin1String("5") && fields[5] == QLatin1String("0")) {
        // Each of the three tables ends BF BF.
        for (int table = 1; table <= 3; ++table)
            QCOMPARE(voltage.mid(2 + 14 + table * 512 - 2, 2), hex("BFBF"));
    }
    if (fields[6] == QLatin1String("60"))
        QCOMPARE(sent.last(), hex("FF0200003840000004B0000004B000000A8C000001900000041A000000C80D0A"));

    QCOMPARE(answers.seen.size(), 1);
    QCOMPARE(answers.seen[0].title, QStringLiteral("Attention"));
    QCOMPARE(answers.seen[0].text, QStringLiteral("Settings success!"));
    QCOMPARE(answers.seen[0].icon, QMessageBox::Information);
    // Saved before the confirmation, without waiting for teardown.
    QTRY_VERIFY(QFile::exists(QStringLiteral("config.ini")));
    QSettings file(QStringLiteral("config.ini"), QSettings::IniFormat);
    QCOMPARE(file.value("lineEdit_fps").toString(), fields[6]);
    QCOMPARE(file.value("lineEdit_voff").toString(), fields[2]);
}

void TestSettings::sendRefusals_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("startCaption"); // "Stop": a picture is on the panel
    QTest::addColumn<QString>("fps");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    QTest::newRow("no device") << false << "Start"
                               << "60"
                               << "error"
                               << "device not connected";
    QTest::newRow("output running") << true << "Stop"
                                    << "60"
                                    << "Attention"
                                    << "Operation prohibited during operation!";
    QTest::newRow("fps empty") << true << "Start"
                               << ""
                               << "error"
                               << "The frame rate must be a whole number from 1 to 60.";
    QTest::newRow("fps 0") << true << "Start"
                           << "0"
                           << "error"
                           << "The frame rate must be a whole number from 1 to 60.";
    QTest::newRow("fps hand-edited negative") << true << "Start"
                                              << "-5"
                                              << "error"
                                              << "The frame rate must be a whole number from 1 to 60.";
}

void TestSettings::sendRefusals()
{
    QFETCH(bool, open);
    QFETCH(QString, startCaption);
    QFETCH(QString, fps);
    QFETCH(QString, title);
    QFETCH(QString, text);

    Kelvane w;
    w.show();
    child<QWidget>(w, "widget_39")->show(); // not even the calibration may go out
    if (open)
        QVERIFY(openBoard(w));
    if (startCaption == QLatin1String("Stop")) {
        const QString path = QDir::current().filePath(QStringLiteral("on.jpg"));
        QVERIFY(writeFile(path, encode(cv::Mat(40, 40, CV_8UC1, cv::Scalar(90)), ".jpg")));
        choose(w, path);
        button(w, "startButton")->click();
    }
    QCOMPARE(button(w, "startButton")->text(), startCaption);
    m_backend->clearCalls();
    edit(w, "lineEdit_fps")->setText(fps);
    // What ./config.ini holds before "Set" (the picture's folder, once its choice is written).
    QCoreApplication::processEvents();
    const auto stored = [] {
        QFile file(QStringLiteral("config.ini"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = stored();

    DialogAnswerer answers;
    // With a picture on, "Set" is disabled; the slot itself refuses too (Enter in a field reaches it).
    if (button(w, "sendButton")->isEnabled())
        button(w, "sendButton")->click();
    else
        w.sendValue2Device();
    QCOMPARE(answers.seen.size(), 1);
    QCOMPARE(answers.seen[0].title, title);
    QCOMPARE(answers.seen[0].text, text);
    QCOMPARE(writes(), QList<QByteArray>());
    QCoreApplication::processEvents(); // nor is a save queued for later
    QCOMPARE(stored(), before);
    QCOMPARE(QFile::exists(QStringLiteral("config.ini")), startCaption == QLatin1String("Stop"));
}

// Values from a hand-edited ./config.ini are shown as stored, and "Set" holds them to the rules
// the fields hold typing to: a refusal names the field and its range, and nothing goes out.
void TestSettings::storedValuesMeetTheRules_data()
{
    QTest::addColumn<QByteArray>("stored"); // lines of [General]
    QTest::addColumn<QString>("refusal");   // empty: accepted
    QTest::addColumn<QByteArray>("voltagePrefix");
    QTest::addColumn<QByteArray>("timingStart");

    const QString badFps = QStringLiteral("The frame rate must be a whole number from 1 to 60.");
    const QByteArray at60 = hex("FF020000384000");
    QTest::newRow("Vdd 999") << QByteArray("lineEdit_vdd=999")
                             << "Vdd (V) holds \"999\": not a number from -10 to 10 V." << QByteArray()
                             << QByteArray();
    QTest::newRow("Vdd 10.0") << QByteArray("lineEdit_vdd=10.0") << "Vdd (V) holds \"10.0\"" << QByteArray()
                              << QByteArray();
    QTest::newRow("Von 40") << QByteArray("lineEdit_von=40")
                            << "Von (V) holds \"40\": not a number of any magnitude below 20 V." << QByteArray()
                            << QByteArray();
    QTest::newRow("Vss nan") << QByteArray("lineEdit_vss=nan") << "Vss (V) holds \"nan\"" << QByteArray()
                             << QByteArray();
    QTest::newRow("Vh inf") << QByteArray("lineEdit_grvh=inf") << "Vh (V) holds \"inf\"" << QByteArray()
                            << QByteArray();
    QTest::newRow("Vl -inf") << QByteArray("lineEdit_grvl=-inf") << "Vl (V) holds \"-inf\"" << QByteArray()
                             << QByteArray();
    QTest::newRow("Voff exponent") << QByteArray("lineEdit_voff=1e1") << "Voff (V) holds \"1e1\""
                                   << QByteArray() << QByteArray();
    QTest::newRow("Voff 400 digits") << "lineEdit_voff=" + QByteArray(400, '7')
                                     << "Voff (V) holds \"777777777777777777777777\u2026\"" << QByteArray()
                                     << QByteArray();
    QTest::newRow("Vdd lone minus") << QByteArray("lineEdit_vdd=-") << "Vdd (V) holds \"-\"" << QByteArray()
                                    << QByteArray();
    QTest::newRow("FPS 1000") << QByteArray("lineEdit_fps=1000") << badFps << QByteArray() << QByteArray();
    QTest::newRow("FPS nan") << QByteArray("lineEdit_fps=nan") << badFps << QByteArray() << QByteArray();
    QTest::newRow("FPS empty") << QByteArray("lineEdit_fps=") << badFps << QByteArray() << QByteArray();
    QTest::newRow("FPS 6.5") << QByteArray("lineEdit_fps=6.5") << badFps << QByteArray() << QByteArray();

    QTest::newRow("empty voltages are 0 V") << QByteArray("lineEdit_vdd=\nlineEdit_fps=60") << QString()
                                            << hex("FF017FFF7FFF7FFF7FFF7FFF7FFF7FFF") << at60;
    QTest::newRow("Voff -19.9 as the rule admits")
        << QByteArray("lineEdit_voff=-19.9\nlineEdit_von=19.9") << QString()
        << hex("FF017FFF7FFF00A3FF5B00A3FF5B") << at60;
    QTest::newRow("Vdd -10, FPS 05") << QByteArray("lineEdit_vdd=-10\nlineEdit_fps=05") << QString()
                                     << hex("FF017FFF3FFF") << hex("FF020002A300");
}

void TestSettings::storedValuesMeetTheRules()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, refusal);
    QFETCH(QByteArray, voltagePrefix);
    QFETCH(QByteArray, timingStart);
    QVERIFY(writeFile(QStringLiteral("config.ini"), "[General]\n" + stored + "\n"));

    Kelvane w;
    w.show();
    // Shown as stored.
    const QByteArray firstLine = stored.split('\n').first();
    const QByteArray key = firstLine.left(firstLine.indexOf('='));
    QCOMPARE(edit(w, key.constData())->text(), QString::fromLatin1(firstLine.mid(key.size() + 1)));
    QVERIFY(openBoard(w));

    DialogAnswerer answers;
    button(w, "sendButton")->click();
    QCOMPARE(answers.seen.size(), 1);
    if (!refusal.isEmpty()) {
        QCOMPARE(answers.seen[0].title, QStringLiteral("error"));
        QCOMPARE(answers.seen[0].icon, QMessageBox::Critical);
        QVERIFY2(answers.seen[0].text.startsWith(refusal), qPrintable(answers.seen[0].text));
        QCOMPARE(writes(), QList<QByteArray>());
        return;
    }
    QCOMPARE(answers.seen[0].text, QStringLiteral("Settings success!"));
    const QList<QByteArray> sent = writes();
    QCOMPARE(sent.size(), 2);
    QVERIFY2(sent[0].startsWith(voltagePrefix), sent[0].left(16).toHex().constData());
    QVERIFY2(sent[1].startsWith(timingStart), sent[1].toHex().constData());
}

// ---- administrator lock --------------------------------------------------------------------

void TestSettings::adminLock_data()
{
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("configured");
    QTest::addColumn<std::optional<QString>>("answer"); // nullopt: cancel
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("unlocked");

    const int ctrlAlt = int(Qt::ControlModifier | Qt::AltModifier);
    const int ctrlAltShift = int(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    using Answer = std::optional<QString>;
    QTest::newRow("Ctrl+Alt+L right") << ctrlAlt << true << Answer(kPassword) << true << true;
    QTest::newRow("Ctrl+Alt+Shift+L right") << ctrlAltShift << true << Answer(kPassword) << true << true;
    QTest::newRow("Ctrl+Alt+L wrong") << ctrlAlt << true << Answer(QStringLiteral("482914")) << true << false;
    QTest::newRow("Ctrl+Alt+L cancelled") << ctrlAlt << true << Answer() << true << false;
    QTest::newRow("Ctrl+Alt+L right plus a space")
        << ctrlAlt << true << Answer(kPassword + QLatin1Char(' ')) << true << false;
    QTest::newRow("Ctrl+Shift+L") << int(Qt::ControlModifier | Qt::ShiftModifier) << true << Answer(kPassword)
                                  << false << false;
    QTest::newRow("Ctrl+Alt+K") << ctrlAlt << true << Answer(kPassword) << false << false;
}

void TestSettings::adminLock()
{
    QFETCH(int, modifiers);
    QFETCH(bool, configured);
    QFETCH(std::optional<QString>, answer);
    QFETCH(bool, asked);
    QFETCH(bool, unlocked);
    if (!configured)
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, m_emptySystem.path());

    Kelvane w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    DialogAnswerer answers(answer);
    const Qt::Key key = QTest::currentDataTag() == QByteArray("Ctrl+Alt+K") ? Qt::Key_K : Qt::Key_L;
    QTest::keyClick(&w, key, Qt::KeyboardModifiers(modifiers));

    QCOMPARE(child<QWidget>(w, "widget_39")->isVisible(), unlocked);
    if (!asked) {
        QCOMPARE(answers.seen.size(), 0);
        return;
    }
    QVERIFY(answers.seen.size() >= 1);
    const SeenDialog &dialog = answers.seen[0];
    QCOMPARE(dialog.kind, QStringLiteral("input"));
    QCOMPARE(dialog.title, QStringLiteral("enter administrator password"));
    QCOMPARE(dialog.text, QStringLiteral("Please enter password:"));
    QCOMPARE(dialog.echo, QLineEdit::Password);
    if (unlocked) {
        QCOMPARE(answers.seen.size(), 1);
    } else {
        QCOMPARE(answers.seen.size(), 2);
        QCOMPARE(answers.seen[1].title, QStringLiteral("Error"));
        QCOMPARE(answers.seen[1].text, QStringLiteral("Password error!"));
        QCOMPARE(answers.seen[1].icon, QMessageBox::Warning);
    }
}

void TestSettings::unlockedRowSendsCalibrationUntilHidden()
{
    Kelvane w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(openBoard(w));
    child<QDoubleSpinBox>(w, "doubleSpinBox_calib")->setValue(0.5);
    const Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
    {
        DialogAnswerer answers(kPassword);
        QTest::keyClick(&w, Qt::Key_L, ctrlAlt);
        QVERIFY(child<QWidget>(w, "widget_39")->isVisible());
        button(w, "sendButton")->click();
        QCOMPARE(answers.texts(), QStringList({"Please enter password:", "Settings success!"}));
    }
    QCOMPARE(writes().size(), 3);
    QCOMPARE(writes().first(), hex("FF0806660D0A"));
    m_backend->clearCalls();
    {
        // Visible row: hidden at once, no dialog.
        DialogAnswerer answers;
        QTest::keyClick(&w, Qt::Key_L, ctrlAlt);
        QVERIFY(child<QWidget>(w, "widget_39")->isHidden());
        button(w, "sendButton")->click();
        QCOMPARE(answers.texts(), QStringList{"Settings success!"});
    }
    QCOMPARE(writes().size(), 2);
    QCOMPARE(writes().first().size(), 1554);
}

void TestSettings::throttleWaits_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("wait");
    for (const auto &[failures, wait] :
         {std::pair{0, 0}, {2, 0}, {3, 2}, {4, 4}, {5, 8}, {10, 256}, {11, 300}, {1000, 300}})
        QTest::addRow("%d wrong", failures) << failures << wait;
}

void TestSettings::throttleWaits()
{
    QFETCH(int, failures);
    QFETCH(int, wait);
    QCOMPARE(AdminThrottle::waitAfter(failures).count(), qint64(wait));
}

void TestSettings::throttleWithAClock()
{
    using namespace std::chrono;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("state/admin-lock.ini"));
    system_clock::time_point now = system_clock::now();
    AdminThrottle throttle(file, [&] { return now; });
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(throttle.waitLeft(), seconds(0));
        throttle.recordFailure();
    }
    QCOMPARE(throttle.waitLeft(), seconds(2));
    now += milliseconds(1500);
    QCOMPARE(throttle.waitLeft(), seconds(1));
    now += milliseconds(500);
    QCOMPARE(throttle.waitLeft(), seconds(0));
    throttle.recordFailure();
    QCOMPARE(throttle.waitLeft(), seconds(4));

    // A restart reads the same file.
    AdminThrottle restarted(file, [&] { return now; });
    QCOMPARE(restarted.failures(), 4);
    QCOMPARE(restarted.waitLeft(), seconds(4));
    // A clock set back never makes the wait longer than the wait itself.
    now -= hours(1);
    QCOMPARE(restarted.waitLeft(), seconds(4));
    now += hours(1) + seconds(4);
    QCOMPARE(restarted.waitLeft(), seconds(0));

    restarted.recordSuccess();
    QCOMPARE(throttle.failures(), 0);
    QCOMPARE(throttle.waitLeft(), seconds(0));
}

// Three wrong tries are free; the fourth has to wait, also after a restart, and nothing typed
// reaches the log.
void TestSettings::wrongPasswordsAreThrottledAcrossRestarts()
{
    const QString wrong = QStringLiteral("111111");
    const Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
    {
        Kelvane w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        {
            DialogAnswerer cancel; // no try: not counted
            QTest::keyClick(&w, Qt::Key_L, ctrlAlt);
            QCOMPARE(cancel.texts(), QStringList({"Please enter password:", "Password error!"}));
        }
        for (int i = 0; i < 3; ++i) {
            DialogAnswerer answers(wrong);
            QTest::keyClick(&w, Qt::Key_L, ctrlAlt);
            QCOMPARE(answers.texts(), QStringList({"Please enter password:", "Password error!"}));
        }
        DialogAnswerer answers(kPassword);
        QTest::keyClick(&w, Qt::Key_L, ctrlAlt);
        QCOMPARE(answers.seen.size(), 1);
        QCOMPARE(answers.seen[0].kind, QStringLiteral("box"));
        QCOMPARE(answers.seen[0].title, QStringLiteral("Error"));
        QVERIFY2(answers.seen[0].text.startsWith("Too many wrong passwords. Try again in "),
                 qPrintable(answers.seen[0].text));
        QVERIFY(child<QWidget>(w, "widget_39")->isHidden());
    }
    {
        Kelvane w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        DialogAnswerer answers(kPassword);
        QTest::keyClick(&w, Qt::Key_L, ctrlAlt);
        QCOMPARE(answers.seen.size(), 1);
        QVERIFY(answers.seen[0].text.startsWith("Too many wrong passwords."));
    }
    const QStringList log = testsupport::logMessages();
    QCOMPARE(log.filter(QStringLiteral("Administrator password refused")).size(), 3);
    QVERIFY2(log.filter(QStringLiteral("3 wrong in a row); next try in 2 s")).size() == 1,
             qPrintable(log.join(QLatin1Char('\n'))));
    QCOMPARE(log.filter(QStringLiteral("not asked")).size(), 2);
    QVERIFY(log.filter(wrong).isEmpty());
    QVERIFY(log.filter(kPassword).isEmpty());

    // Once the wait is over the right password unlocks and clears the count.
    QTRY_VERIFY_WITH_TIMEOUT(AdminThrottle().waitLeft().count() == 0, 10000);
    Kelvane w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    DialogAnswerer answers(kPassword);
    QTest::keyClick(&w, Qt::Key_L, ctrlAlt);
    QVERIFY(child<QWidget>(w, "widget_39")->isVisible());
    QCOMPARE(AdminThrottle().failures(), 0);
}

// ---- test patterns -------------------------------------------------------------------------

void TestSettings::patterns_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("onCaption");
    QTest::addColumn<QString>("offCaption");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("all white") << "pushButton_brightness"
                               << "All ON"
                               << "All OFF" << DevicePacket::allWhiteFrame();
    QTest::newRow("checkerboard") << "pushButton_chessboard"
                                  << "Checker ON"
                                  << "Checker OFF" << DevicePacket::checkerFrame();
}

void TestSettings::patterns()
{
    QFETCH(QString, name);
    QFETCH(QString, onCaption);
    QFETCH(QString, offCaption);
    QFETCH(QByteArray, frame);
    QCOMPARE(frame.size(), kFrameBytes);

    Kelvane w;
    QPushButton *pattern = button(w, name.toLatin1().constData());
    const QList<QPushButton *> four{button(w, "sendButton"), button(w, "pushButton_OpenFile_jpg"),
                                    button(w, "pushButton_OpenFile_mp4"), button(w, "startButton")};
    auto fourEnabled = [&](bool enabled) {
        for (QPushButton *b : four)
            if (b->isEnabled() != enabled)
                return false;
        return true;
    };
    const QList<QByteArray> on{DevicePacket::outputStart(), frame};
    const QList<QByteArray> off{DevicePacket::outputStop()};

    {
        DialogAnswerer answers;
        pattern->click();
        QCOMPARE(answers.texts(), QStringList{"device not connected"});
        QCOMPARE(answers.seen[0].title, QStringLiteral("error"));
        QCOMPARE(pattern->text(), onCaption);
        QVERIFY(writes().isEmpty());
    }

    QVERIFY(openBoard(w));
    for (int round = 0; round < 2; ++round) {
        pattern->click();
        QCOMPARE(writes(), on);
        QCOMPARE(pattern->text(), offCaption);
        // The preview is the frame the panel got (each pixel of these two is 0000 or FFFF).
        const QImage preview = testsupport::previewImage(w);
        QCOMPARE(preview.size(), QSize(DevicePacket::kFrameSide, DevicePacket::kFrameSide));
        for (int row = 0; row < DevicePacket::kFrameSide; row += 7)
            for (int col = 0; col < DevicePacket::kFrameSide; col += 3)
                QCOMPARE(qGray(preview.pixel(col, row)),
                         int(uchar(frame[2 + (qsizetype(row) * DevicePacket::kFrameSide + col) * 2])));
        QVERIFY(fourEnabled(false));
        QVERIFY(button(w, "pushButton_brightness")->isEnabled());
        QVERIFY(button(w, "pushButton_chessboard")->isEnabled());
        QVERIFY(button(w, "openButton")->isEnabled());
        QVERIFY(edit(w, "lineEdit_vdd")->isEnabled());
        m_backend->clearCalls();

        pattern->click();
        QCOMPARE(writes(), off);
        QCOMPARE(pattern->text(), onCaption);
        QVERIFY(fourEnabled(true));
        m_backend->clearCalls();
    }

    // On, then "CLOSE": the pattern ends the normal way before the mark, and the controls follow.
    pattern->click();
    m_backend->clearCalls();
    button(w, "openButton")->click();
    QCOMPARE(writes(), QList<QByteArray>({DevicePacket::outputStop(), DevicePacket::connectionMark()}));
    QCOMPARE(pattern->text(), onCaption);
    QVERIFY(fourEnabled(true));
    m_backend->clearCalls();
    DialogAnswerer answers;
    pattern->click();
    QCOMPARE(answers.texts(), QStringList{"device not connected"});
    QVERIFY(writes().isEmpty());
}

void TestSettings::patternsExcludeEachOther()
{
    Kelvane w;
    QVERIFY(openBoard(w));
    QPushButton *white = button(w, "pushButton_brightness");
    QPushButton *checker = button(w, "pushButton_chessboard");
    white->click();
    checker->click();
    QCOMPARE(writes(), QList<QByteArray>({DevicePacket::outputStart(), DevicePacket::allWhiteFrame(),
                                          DevicePacket::outputStart(), DevicePacket::checkerFrame()}));
    // The checkerboard replaced the white frame on the panel.
    QCOMPARE(white->text(), QStringLiteral("All ON"));
    QCOMPARE(checker->text(), QStringLiteral("Checker OFF"));
    QVERIFY(!button(w, "sendButton")->isEnabled());
    m_backend->clearCalls();
    checker->click();
    QCOMPARE(writes(), QList<QByteArray>{DevicePacket::outputStop()});
    QCOMPARE(white->text(), QStringLiteral("All ON"));
    QCOMPARE(checker->text(), QStringLiteral("Checker ON"));
    QVERIFY(button(w, "sendButton")->isEnabled());
    QVERIFY(button(w, "startButton")->isEnabled());
}

// ---- still picture -------------------------------------------------------------------------

void TestSettings::startWithoutFile()
{
    Kelvane w;
    // The "No File" box runs its own event loop, which would deliver a short guard's timeout before
    // the second press; the guard is shortened once that press has been refused.
    w.startGuardTimer().setInterval(testsupport::kDialogProofGuard);
    QVERIFY(openBoard(w));
    QPushButton *start = button(w, "startButton");
    DialogAnswerer answers;
    start->click();
    QCOMPARE(answers.seen.size(), 1);
    QCOMPARE(answers.seen[0].title, QStringLiteral("error"));
    QCOMPARE(answers.seen[0].text, QStringLiteral("No File"));
    QCOMPARE(answers.seen[0].icon, QMessageBox::Critical);
    QCOMPARE(answers.seen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // The refused press armed the guard.
    start->click();
    QCOMPARE(answers.seen.size(), 1);
    shortenGuard(w); // restarts the running guard with the short interval
    waitOutGuard(w);
    start->click();
    QCOMPARE(answers.seen.size(), 2);
    QVERIFY(writes().isEmpty());
    QCOMPARE(start->text(), QStringLiteral("Start"));
}

void TestSettings::pictureShownAndRemoved()
{
    // Colour picture: a red and a blue block on white.
    cv::Mat bgr(300, 500, CV_8UC3, cv::Scalar(255, 255, 255));
    bgr(cv::Rect(0, 0, 250, 150)).setTo(cv::Scalar(0, 0, 255));
    bgr(cv::Rect(250, 150, 250, 150)).setTo(cv::Scalar(255, 0, 0));
    const QByteArray bytes = encode(bgr, ".jpg");
    const QString path = QDir::current().filePath(QStringLiteral("colour.jpg"));
    QVERIFY(writeFile(path, bytes));

    Kelvane w;
    shortenGuard(w);
    QVERIFY(openBoard(w));
    QStringList asked;
    FileChooser::setChooser(
        [&](QWidget *parent, const QString &caption, const QString &dir, const QString &filter) {
            asked << caption << dir << filter << QString::number(parent == &w);
            return path;
        });
    DialogAnswerer answers;
    button(w, "pushButton_OpenFile_jpg")->click();
    QCOMPARE(asked, QStringList({"Open Picture File", "",
                                 "JPG Files (*.jpg);;All pictures (*.jpg *.jpeg *.png *.pgm *.ppm *.pnm *.pbm *.pam *.bmp *.tif *.tiff *.webp "
                                 "*.JPG *.JPEG *.PNG *.PGM *.PPM *.PNM *.PBM *.PAM *.BMP *.TIF *.TIFF *.WEBP)",
                                 "1"}));
    QVERIFY(answers.seen.isEmpty());
    QVERIFY(writes().isEmpty()); // nothing goes out on choosing

    // Previewed in gray as the panel's image.
    const QImage preview = testsupport::previewImage(w);
    QCOMPARE(preview.size(), QSize(360, 360));
    const QColor red = preview.pixelColor(50, 50);
    QVERIFY(red.red() == red.green() && red.green() == red.blue());
    QVERIFY(qAbs(red.red() - 76) <= 3); // the gray of pure red

    QPushButton *start = button(w, "startButton");
    start->click();
    const QList<QByteArray> sent = writes();
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent[0], DevicePacket::outputStart());
    QCOMPARE(sent[1], DevicePacket::grayFrame(expectedGray(bytes), false));
    QCOMPARE(sent[1].size(), kFrameBytes);
    QCOMPARE(sent[1].left(2), hex("FF04"));
    QVERIFY(qAbs(framePixel(sent[1], 40, 40) - 76) <= 3);   // red block, top left
    QVERIFY(qAbs(framePixel(sent[1], 320, 320) - 29) <= 3); // blue block, bottom right
    QCOMPARE(framePixel(sent[1], 320, 40), 255);            // white
    QCOMPARE(start->text(), QStringLiteral("Stop"));
    for (const char *name : {"sendButton", "pushButton_brightness", "pushButton_chessboard"})
        QVERIFY2(!button(w, name)->isEnabled(), name);
    m_backend->clearCalls();

    start->click(); // within the guard: ignored
    QVERIFY(writes().isEmpty());
    QCOMPARE(start->text(), QStringLiteral("Stop"));

    waitOutGuard(w);
    start->click();
    QCOMPARE(writes(), QList<QByteArray>{DevicePacket::outputStop()});
    QCOMPARE(start->text(), QStringLiteral("Start"));
    for (const char *name : {"sendButton", "pushButton_brightness", "pushButton_chessboard"})
        QVERIFY2(button(w, name)->isEnabled(), name);
    QVERIFY(answers.seen.isEmpty());
}

void TestSettings::pictureWithoutDevice()
{
    const QString path = QDir::current().filePath(QStringLiteral("gray.jpg"));
    QVERIFY(writeFile(path, encode(twoHalves(false), ".jpg")));
    Kelvane w;
    choose(w, path);
    button(w, "startButton")->click();
    QCOMPARE(button(w, "startButton")->text(), QStringLiteral("Stop"));
    QVERIFY(!button(w, "sendButton")->isEnabled());
    QVERIFY(writes().isEmpty());
}

void TestSettings::cancelKeepsPicture()
{
    const QString white = QDir::current().filePath(QStringLiteral("white.jpg"));
    QVERIFY(writeFile(white, encode(cv::Mat(50, 80, CV_8UC3, cv::Scalar::all(255)), ".jpg")));
    Kelvane w;
    QVERIFY(openBoard(w));
    choose(w, white);
    const qint64 shown = testsupport::previewImage(w).cacheKey();
    choose(w, QString()); // cancelled
    QCOMPARE(testsupport::previewImage(w).cacheKey(), shown);
    button(w, "startButton")->click();
    QCOMPARE(writes().size(), 2);
    QCOMPARE(framePixel(writes()[1], 0, 0), 255);
    QCOMPARE(framePixel(writes()[1], 359, 359), 255);
}

void TestSettings::badFiles_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("says");

    const QByteArray jpeg = encode(twoHalves(true), ".jpg");
    QByteArray huge = jpeg;
    const qsizetype at = frameHeaderSize(huge);
    QVERIFY(at > 0);
    huge[at] = char(20000 >> 8);
    huge[at + 1] = char(20000 & 0xFF);
    huge[at + 2] = char(20000 >> 8);
    huge[at + 3] = char(20000 & 0xFF);

    // The coded data of a 320 x 240 picture under a 10000 x 10000 frame header: libjpeg "decodes"
    // it with a warning, mostly gray.
    QByteArray shortData = jpeg;
    for (int i = 0; i < 4; ++i)
        shortData[at + i] = char(i % 2 ? 10000 & 0xFF : 10000 >> 8);
    QTest::newRow("data ends early") << "short.jpg" << shortData << "damaged or ends early";
    // Cut in the coded data, with the end mark put back: the structure is whole, the scan is not.
    QTest::newRow("scan cut, end mark kept")
        << "cut.jpg" << jpeg.left(jpeg.size() / 2) + hex("FFD9") << "damaged or ends early";
    QTest::newRow("PNG named .jpg") << "png.jpg" << encode(twoHalves(true), ".png") << "not a JPEG";
    QTest::newRow("zero bytes") << "empty.jpg" << QByteArray() << "empty";
    QTest::newRow("truncated in the coded data") << "half.jpg" << jpeg.left(jpeg.size() / 2) << "incomplete";
    QTest::newRow("truncated in the header") << "head.jpg" << jpeg.left(at + 2) << "incomplete";
    QTest::newRow("20000 x 20000") << "huge.jpg" << huge << "too large";
    QTest::newRow("text") << "text.jpg" << QByteArray("just some text\n") << "not a JPEG";
    QTest::newRow("start mark only") << "soi.jpg" << hex("FFD8FFD9") << "damaged";
    QTest::newRow("missing") << "missing.jpg" << QByteArray("<none>") << "cannot be read";
    QTest::newRow("a folder") << "folder.jpg" << QByteArray("<folder>") << "cannot be read";
}

void TestSettings::badFiles()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, says);

    const QString bad = QDir::current().filePath(fileName);
    if (bytes == "<folder>")
        QVERIFY(QDir().mkdir(fileName));
    else if (bytes != "<none>")
        QVERIFY(writeFile(bad, bytes));
    const QString good = QDir::current().filePath(QStringLiteral("good.jpg"));
    const QByteArray goodBytes = encode(twoHalves(false), ".jpg");
    QVERIFY(writeFile(good, goodBytes));

    Kelvane w;
    QVERIFY(openBoard(w));
    choose(w, good);
    const qint64 shown = testsupport::previewImage(w).cacheKey();
    {
        DialogAnswerer answers;
        choose(w, bad);
        QCOMPARE(answers.seen.size(), 1);
        QCOMPARE(answers.seen[0].title, QStringLiteral("error"));
        QCOMPARE(answers.seen[0].icon, QMessageBox::Critical);
        QVERIFY2(answers.seen[0].text.contains(says), qPrintable(answers.seen[0].text));
        QVERIFY2(answers.seen[0].text.contains(fileName), qPrintable(answers.seen[0].text));
    }
    QCOMPARE(testsupport::previewImage(w).cacheKey(), shown);
    QVERIFY(writes().isEmpty());

    // The previous picture is still the one that goes out.
    DialogAnswerer answers;
    button(w, "startButton")->click();
    QVERIFY(answers.seen.isEmpty());
    QCOMPARE(writes(), QList<QByteArray>({DevicePacket::outputStart(),
                                          DevicePacket::grayFrame(expectedGray(goodBytes), false)}));
}

void TestSettings::badFirstChoiceLeavesNoFile()
{
    const QString bad = QDir::current().filePath(QStringLiteral("png.jpg"));
    QVERIFY(writeFile(bad, encode(twoHalves(true), ".png")));
    Kelvane w;
    DialogAnswerer answers;
    choose(w, bad);
    QVERIFY(testsupport::previewImage(w).isNull());
    button(w, "startButton")->click();
    QCOMPARE(answers.texts().size(), 2);
    QCOMPARE(answers.texts().last(), QStringLiteral("No File"));
    QCOMPARE(button(w, "startButton")->text(), QStringLiteral("Start"));
}

void TestSettings::pictureVariants_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("grayscale") << "gray.jpg" << encode(twoHalves(false), ".jpg");
    QTest::newRow("progressive") << "progressive.jpg"
                                 << encode(twoHalves(true), ".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    QTest::newRow("restart marks, bytes after the end")
        << "restart.jpg" << encode(twoHalves(true), ".jpg", {cv::IMWRITE_JPEG_RST_INTERVAL, 2}) + "trailing";
    QTest::newRow("spaces and non-ASCII in the path")
        << QStringLiteral("Bild mit Leerzeichen ä 图 ✓.jpg") << encode(twoHalves(true), ".jpg");
#ifdef VEXORA_HAVE_LIBJPEG
    QTest::newRow("CMYK") << "cmyk.jpg" << cmykJpeg();
#endif
}

void TestSettings::pictureVariants()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    QVERIFY(QDir().mkdir(QStringLiteral("sub dir ü")));
    const QString path = QDir::current().filePath(QStringLiteral("sub dir ü/") + fileName);
    QVERIFY(writeFile(path, bytes));

    Kelvane w;
    QVERIFY(openBoard(w));
    DialogAnswerer answers;
    choose(w, path);
    QVERIFY2(answers.seen.isEmpty(), qPrintable(answers.texts().join(QLatin1Char('|'))));
    QCOMPARE(testsupport::previewImage(w).size(), QSize(360, 360));
    button(w, "startButton")->click();
    const QList<QByteArray> sent = writes();
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent[1], DevicePacket::grayFrame(expectedGray(bytes), false));
    // Left half 200, right half 50, whatever the file's colour model.
    QVERIFY2(qAbs(framePixel(sent[1], 180, 60) - 200) <= 3,
             qPrintable(QString::number(framePixel(sent[1], 180, 60))));
    QVERIFY2(qAbs(framePixel(sent[1], 180, 300) - 50) <= 3,
             qPrintable(QString::number(framePixel(sent[1], 180, 300))));
}

// ---- conveniences -------------------------------------------------------------------------

void TestSettings::everyControlSaysWhatItSends()
{
    Kelvane w;
    QStringList without;
    for (QWidget *c : w.findChildren<QWidget *>()) {
        const bool control = qobject_cast<QAbstractButton *>(c) || qobject_cast<QLineEdit *>(c) ||
                             qobject_cast<QComboBox *>(c) || qobject_cast<QAbstractSpinBox *>(c);
        // The gamma row is never shown; the spin box's and combo box's inner parts share the tip.
        const bool inner = qobject_cast<QAbstractSpinBox *>(c->parentWidget()) ||
                           qobject_cast<QComboBox *>(c->parentWidget());
        if (control && !inner && !child<QWidget>(w, "gamma")->isAncestorOf(c) && c->toolTip().isEmpty())
            without << c->objectName();
    }
    QCOMPARE(without, QStringList());
    QVERIFY(button(w, "sendButton")->toolTip().contains("command 01"));
    QVERIFY(edit(w, "lineEdit_von")->toolTip().contains("words 3 and 5"));
}

void TestSettings::enterInAFieldPressesSet()
{
    Kelvane w;
    w.show();
    QVERIFY(openBoard(w));
    edit(w, "lineEdit_vdd")->setText("2");
    {
        DialogAnswerer answers;
        QTest::keyClick(edit(w, "lineEdit_vdd"), Qt::Key_Return);
        QCOMPARE(answers.texts(), QStringList{"Settings success!"});
        QCOMPARE(writes().size(), 2);
    }
    // While "Set" is disabled, Enter does nothing either.
    m_backend->clearCalls();
    button(w, "pushButton_brightness")->click();
    m_backend->clearCalls();
    DialogAnswerer answers;
    QTest::keyClick(edit(w, "lineEdit_fps"), Qt::Key_Enter);
    QVERIFY(answers.seen.isEmpty());
    QVERIFY(writes().isEmpty());
}

void TestSettings::droppedFiles_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("patternOn");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("says"); // what "Start" says afterwards, empty: nothing
    QTest::newRow("JPEG") << "dropped.JPEG" << false << true << "";
    QTest::newRow("PNG") << "dropped.png" << false << true << "";
    QTest::newRow("video") << "dropped.mkv" << false << true << "Unable to open video file";
    QTest::newRow("text file") << "notes.txt" << false << false << "No File";
    QTest::newRow("JPEG while a pattern is on") << "dropped.jpg" << true << false << "";
}

void TestSettings::droppedFiles()
{
    QFETCH(QString, fileName);
    QFETCH(bool, patternOn);
    QFETCH(bool, accepted);
    QFETCH(QString, says);
    const QString path = QDir::current().filePath(fileName);
    // The "video" is text: it will not open, and "Start" says which file it tried.
    const bool video = fileName.endsWith(QLatin1String(".mkv"));
    const char *kind = fileName.endsWith(QLatin1String(".png")) ? ".png" : ".jpg";
    QVERIFY(writeFile(path, video ? QByteArray("not a video") : encode(twoHalves(false), kind)));

    Kelvane w;
    w.show();
    QVERIFY(openBoard(w));
    if (patternOn)
        button(w, "pushButton_brightness")->click();
    const qint64 shownBefore = testsupport::previewImage(w).cacheKey();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at(w.width() / 4, w.height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &drop);
    QCOMPARE(drop.isAccepted(), accepted);
    QCOMPARE(!testsupport::previewImage(w).isNull(), patternOn || (accepted && !video));
    if (patternOn) {
        QCOMPARE(testsupport::previewImage(w).cacheKey(), shownBefore); // still the pattern's frame
        return;
    }

    DialogAnswerer answers;
    button(w, "startButton")->click();
    if (says.isEmpty()) {
        QVERIFY(answers.seen.isEmpty());
        QCOMPARE(writes().size(), 2); // the dropped picture went out
    } else {
        QCOMPARE(answers.seen.size(), 1);
        QVERIFY2(answers.seen[0].text.startsWith(says), qPrintable(answers.seen[0].text));
    }
}

void TestSettings::dialogsOpenInTheLastFolder()
{
    QVERIFY(QDir().mkdir(QStringLiteral("pictures")));
    const QString picture = QDir::current().filePath(QStringLiteral("pictures/a.jpg"));
    QVERIFY(writeFile(picture, encode(twoHalves(false), ".jpg")));
    QStringList dirs;
    QStringList filters;
    QString answer = picture;
    FileChooser::setChooser([&](QWidget *, const QString &, const QString &dir, const QString &filter) {
        dirs << dir;
        filters << filter;
        return answer;
    });
    const QString folder = QFileInfo(picture).absolutePath();
    {
        Kelvane w;
        button(w, "pushButton_OpenFile_jpg")->click();
        answer.clear(); // cancelled from now on
        button(w, "pushButton_OpenFile_mp4")->click();
        button(w, "pushButton_OpenFile_jpg")->click();
    }
    Kelvane restarted;
    button(restarted, "pushButton_OpenFile_mp4")->click();
    QCOMPARE(dirs, QStringList({QString(), folder, folder, folder}));
    QCOMPARE(filters.last(),
             QStringLiteral("MP4 Files (*.mp4);;All videos (*.mp4 *.m4v *.mkv *.mov *.webm *.avi *.gif *.mpg *.mpeg *.ts *.m2ts *.mts *.wmv *.asf *.flv *.3gp *.ogv *.mxf "
                            "*.MP4 *.M4V *.MKV *.MOV *.WEBM *.AVI *.GIF *.MPG *.MPEG *.TS *.M2TS *.MTS *.WMV *.ASF *.FLV *.3GP *.OGV *.MXF)"));
}

// A 2:1 picture of four upright stripes (gray 10, 200, 50, 250): the packet and the preview under
// each fit, by probes in the middle of the panel's stripes and bars; the choice survives a restart.
void TestSettings::pictureFit_data()
{
    QTest::addColumn<QString>("fit");
    QTest::addColumn<QList<QList<int>>>("probes"); // row, column, gray
    QTest::newRow("Stretch") << "Stretch"
                             << QList<QList<int>>{
                                    {30, 45, 10}, {30, 135, 200}, {330, 225, 50}, {180, 315, 250}};
    QTest::newRow("Fit") << "Fit"
                         << QList<QList<int>>{{30, 135, 0}, {330, 135, 0}, {180, 45, 10}, {180, 315, 250}};
    QTest::newRow("Fill") << "Fill" << QList<QList<int>>{{30, 90, 200}, {330, 90, 200}, {180, 270, 50}};
    // Unscaled: panel column x shows picture column x + 140, in panel rows 20 to 339.
    QTest::newRow("1:1") << "1:1"
                         << QList<QList<int>>{{10, 100, 0},   {350, 100, 0},  {180, 10, 10},
                                              {180, 100, 200}, {180, 250, 50}, {180, 350, 250}};
}

// A picture on the panel follows a new fit at once; an idle panel gets nothing.
void TestSettings::fitFollowsThePictureOnThePanel()
{
    cv::Mat halves(100, 400, CV_8UC1, cv::Scalar(40));
    halves(cv::Rect(200, 0, 200, 100)).setTo(220);
    const QString path = QDir::current().filePath(QStringLiteral("halves.jpg"));
    QVERIFY(writeFile(path, encode(halves, ".jpg", {cv::IMWRITE_JPEG_QUALITY, 100})));
    Kelvane w;
    shortenGuard(w);
    QVERIFY(openBoard(w));
    choose(w, path);
    button(w, "startButton")->click();
    QCOMPARE(writes().size(), 2);
    QVERIFY(qAbs(framePixel(writes()[1], 10, 90) - 40) <= 4); // stretched over the whole panel
    m_backend->clearCalls();

    auto *combo = child<QComboBox>(w, "comboBox_fit");
    combo->setCurrentText(QStringLiteral("Fit"));
    QCOMPARE(writes().size(), 1);
    const QByteArray frame = writes()[0];
    QCOMPARE(framePixel(frame, 10, 90), 0); // now a black bar above the picture
    const QImage preview = testsupport::previewImage(w);
    for (const QPoint rowCol : {QPoint(10, 90), QPoint(180, 90), QPoint(180, 270)})
        QCOMPARE(qGray(preview.pixel(rowCol.y(), rowCol.x())), framePixel(frame, rowCol.x(), rowCol.y()));

    waitOutGuard(w);
    button(w, "startButton")->click();
    QCOMPARE(writes().last(), DevicePacket::outputStop());
    m_backend->clearCalls();
    combo->setCurrentText(QStringLiteral("Fill"));
    QVERIFY(writes().isEmpty());
}

void TestSettings::pictureFit()
{
    QFETCH(QString, fit);
    QFETCH(QList<QList<int>>, probes);
    cv::Mat stripes(320, 640, CV_8UC1);
    const int grays[4] = {10, 200, 50, 250};
    for (int i = 0; i < 4; ++i)
        stripes(cv::Rect(i * 160, 0, 160, 320)).setTo(grays[i]);
    const QString path = QDir::current().filePath(QStringLiteral("stripes.jpg"));
    QVERIFY(writeFile(path, encode(stripes, ".jpg", {cv::IMWRITE_JPEG_QUALITY, 100})));

    auto check = [&](Kelvane &w) {
        const QImage preview = testsupport::previewImage(w);
        QCOMPARE(preview.size(), QSize(360, 360));
        m_backend->clearCalls();
        button(w, "startButton")->click();
        QCOMPARE(writes().size(), 2);
        const QByteArray frame = writes()[1];
        for (const QList<int> &p : probes) {
            const int sent = framePixel(frame, p[0], p[1]);
            QVERIFY2(qAbs(sent - p[2]) <= 4,
                     qPrintable(QStringLiteral("(%1, %2): %3").arg(p[0]).arg(p[1]).arg(sent)));
            QCOMPARE(qGray(preview.pixel(p[1], p[0])), sent); // the preview is what goes out
        }
    };
    {
        Kelvane w;
        QVERIFY(openBoard(w));
        choose(w, path);
        auto *combo = child<QComboBox>(w, "comboBox_fit");
        QCOMPARE(combo->currentText(), QStringLiteral("Stretch"));
        combo->setCurrentText(fit);
        check(w);
    }
    Kelvane restarted;
    QCOMPARE(child<QComboBox>(restarted, "comboBox_fit")->currentText(), fit);
    QVERIFY(openBoard(restarted));
    choose(restarted, path);
    check(restarted);
}

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
