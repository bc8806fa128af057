// What vexora-cli takes from the command line and from sequence files, checked in-process: numbers
// are ASCII digits (others are refused with the field named, leading zeros are fine), refusals name
// their limits, steps that can never run are refused at any depth, a sequence file is read only
// when it is a regular file, and a checked sequence keeps panel-sized pictures only.

#include "command_line.h"
#include "device_packet.h"
#include "frame_shaping.h"
#include "jpeg_picture.h"
#include "panel_fit.h"
#include "requests.h"
#include "sequence.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <sys/stat.h>

using namespace std::chrono_literals;

class TestCliInput : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void numbers_data();
    void numbers();
    void sequences_data();
    void sequences();
    void sequenceFileKinds_data();
    void sequenceFileKinds();
    void checkedPicturesArePanelSized();
    void shellWordsRoundTrip_data();
    void shellWordsRoundTrip();

  private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestCliInput::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestCliInput::numbers_data()
{
    QTest::addColumn<QString>("key"); // fps, seconds, calib or a voltage
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("value"); // fps, milliseconds or hundredths; -1 when refused
    QTest::addColumn<QString>("message");

    QTest::newRow("fps with leading zeros") << "fps"
                                            << "0000000060" << qint64(60) << QString();
    QTest::newRow("fps 01") << "fps"
                            << "01" << qint64(1) << QString();
    QTest::newRow("full-width fps") << "fps"
                                    << "６０" << qint64(-1) << "--fps: \"６０\" is refused";
    QTest::newRow("seconds with leading zeros") << "seconds"
                                                << "0000000001" << qint64(1000) << QString();
    QTest::newRow("full-width seconds") << "seconds"
                                        << "５" << qint64(-1) << "--seconds: \"５\" is refused";
    QTest::newRow("Arabic-Indic seconds") << "seconds"
                                          << "٣" << qint64(-1) << "--seconds";
    QTest::newRow("seconds past a year") << "seconds"
                                         << "31536001" << qint64(-1) << "at most 31536000 seconds";
    QTest::newRow("a year") << "seconds"
                            << "31536000" << qint64(31536000000) << QString();
    QTest::newRow("full-width calib") << "calib"
                                      << "０.５" << qint64(-1) << "--calib: \"０.５\" is refused";
    QTest::newRow("calib") << "calib"
                           << "0.50" << qint64(50) << QString();
    // Each refusal names the rule's real range.
    QTest::newRow("fps 0") << "fps"
                           << "0" << qint64(-1)
                           << "--fps: \"0\" is refused: the frame rate must be a whole number from 1 to 60";
    QTest::newRow("calib three decimals")
        << "calib"
        << "0.555" << qint64(-1)
        << "--calib: \"0.555\" is refused: the calibration value takes a number from 0.00 to 1.00, at most two decimals";
    QTest::newRow("von 19.99") << "von"
                               << "19.99" << qint64(1999) << QString();
    QTest::newRow("voff 17.5") << "voff"
                               << "17.5" << qint64(1750) << QString();
    QTest::newRow("von 20") << "von"
                            << "20" << qint64(-1)
                            << "--von: \"20\" is refused: Von takes a number of any magnitude below 20 V";
    QTest::newRow("vdd 10.5") << "vdd"
                              << "10.5" << qint64(-1)
                              << "--vdd: \"10.5\" is refused: Vdd takes a number from -10 to 10 V";
}

void TestCliInput::numbers()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(qint64, value);
    QFETCH(QString, message);

    const QString name = Cli::optionName(key);
    Cli::Outcome refused;
    qint64 got = -1;
    if (key == QLatin1String("fps")) {
        int fps = 0;
        refused = Cli::checkFrameRate(text, name, fps);
        got = fps;
    } else if (key == QLatin1String("seconds")) {
        std::chrono::milliseconds ms{0};
        refused = Cli::checkSeconds(text, name, ms);
        got = ms.count();
    } else {
        QMap<QString, QString> texts{{"vdd", "2"}, {"vss", "-2"}, {"von", "12"}, {"voff", "-12"},
                                     {"vh", "5"},  {"vl", "0"},   {"fps", "60"}};
        texts.insert(key, text);
        DevicePacket::PanelSettings settings;
        refused = Cli::checkSettings(texts, Cli::optionName, settings);
        const std::optional<double> held = key == QLatin1String("calib") ? settings.calibration
                                           : key == QLatin1String("von") ? std::optional(settings.von)
                                           : key == QLatin1String("voff") ? std::optional(settings.voff)
                                                                          : std::optional(settings.vdd);
        got = qRound64(held.value_or(-0.01) * 100);
    }
    if (value < 0) {
        QVERIFY(refused);
        QCOMPARE(int(refused->status), 2);
        QVERIFY2(refused->message.contains(message), qPrintable(refused->message));
    } else {
        QVERIFY2(!refused, qPrintable(refused ? refused->message : QString()));
        QCOMPARE(got, value);
    }
}

void TestCliInput::sequences_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("message"); // empty: accepted

    QTest::newRow("forever inside a finite repeat")
        << QByteArray(R"({"steps": [{"repeat": 2, "steps": [{"repeat": "forever", "steps": [{"wait": 1}]}]},
                         {"stop": true}]})")
        << "step 2 (stop): never runs: step 1.1 (repeat) repeats forever";
    QTest::newRow("three deep")
        << QByteArray(R"({"steps": [{"repeat": 2, "steps": [{"repeat": 3, "steps": [{"repeat": 4, "steps": [
                         {"repeat": "forever", "steps": [{"wait": 1}]}]}]}, {"wait": 1}]}]})")
        << "step 1.2 (wait): never runs: step 1.1.1.1 (repeat) repeats forever";
    QTest::newRow("forever last, inside a finite repeat")
        << QByteArray(R"({"steps": [{"wait": 1}, {"repeat": 2, "steps": [{"wait": 1},
                         {"repeat": "forever", "steps": [{"wait": 1}]}]}]})")
        << QString();
    QTest::newRow("full-width pattern level") << QByteArray(R"({"steps": [{"pattern": "gray:１２８"}]})")
                                              << "step 1 (pattern): field \"pattern\": gray: level";
    QTest::newRow("full-width seconds") << QByteArray(R"({"steps": [{"pattern": "white", "seconds": "２"}]})")
                                        << "step 1 (pattern): field \"seconds\": \"２\" is refused";
    QTest::newRow("fps as a padded string")
        << QByteArray(R"({"steps": [{"settings": {"vdd": 2, "vss": -2, "von": 12, "voff": -12, "vh": 5,
                         "vl": 0, "fps": "060"}}]})")
        << QString();
}

void TestCliInput::sequences()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, message);
    Cli::Sequence sequence;
    const Cli::Outcome refused = Cli::parseSequence(json, QDir(m_dir->path()), sequence);
    if (message.isEmpty()) {
        QVERIFY2(!refused, qPrintable(refused ? refused->message : QString()));
        return;
    }
    QVERIFY(refused);
    QCOMPARE(int(refused->status), 8);
    QVERIFY2(refused->message.contains(message), qPrintable(refused->message));
}

void TestCliInput::sequenceFileKinds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing") << "missing"
                             << "no such file";
    QTest::newRow("folder") << "folder"
                            << "a folder, not a sequence file";
    QTest::newRow("FIFO") << "fifo"
                          << "not a regular file (a FIFO or a device)";
    QTest::newRow("device") << "device"
                            << "not a regular file (a FIFO or a device)";
}

void TestCliInput::sequenceFileKinds()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QString path = m_dir->filePath(QStringLiteral("steps.json"));
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(path));
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); // would block a read
    else if (kind == QLatin1String("device"))
        path = QStringLiteral("/dev/zero"); // would be read without end
    Cli::Sequence sequence;
    const Cli::Outcome refused = Cli::loadSequence(path, sequence);
    QVERIFY(refused);
    QCOMPARE(int(refused->status), 8);
    QVERIFY2(refused->message.contains(path) && refused->message.contains(message),
             qPrintable(refused->message));
}

// 200 steps of a 4000 x 3000 picture held at full size came to 2.4 GB before anything was sent.
void TestCliInput::checkedPicturesArePanelSized()
{
    cv::Mat picture(3000, 4000, CV_8UC3);
    cv::randu(picture, 0, 256);
    QVERIFY(cv::imwrite(m_dir->filePath(QStringLiteral("big.jpg")).toStdString(), picture));

    Cli::Sequence sequence;
    const Cli::Outcome refused = Cli::parseSequence(
        R"({"steps": [{"picture": "big.jpg"}, {"picture": "big.jpg", "fit": "fill"}, {"repeat": 2, "steps": [
           {"picture": "big.jpg", "fit": "fit"}]}]})",
        QDir(m_dir->path()), sequence);
    QVERIFY2(!refused, qPrintable(refused ? refused->message : QString()));
    const JpegPicture::Result full = JpegPicture::load(m_dir->filePath(QStringLiteral("big.jpg")));
    QVERIFY(full.error.isEmpty());
    const Cli::ShowRequest *shows[] = {&sequence.steps[0].show, &sequence.steps[1].show,
                                       &sequence.steps[2].steps[0].show};
    for (const Cli::ShowRequest *show : shows) {
        QCOMPARE(show->picture.cols, 360);
        QCOMPARE(show->picture.rows, 360);
        // The same frame as the full-size picture gives when it is shown.
        Media::FrameShaping shaping;
        shaping.fit = show->fit;
        QCOMPARE(Media::pictureFrame(show->picture, shaping), Media::pictureFrame(full.gray, shaping));
    }
}

void TestCliInput::shellWordsRoundTrip_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "blink"
                           << "\"blink\"";
    QTest::newRow("blanks") << "bl ink"
                            << "\"bl ink\"";
    QTest::newRow("quote") << "say\"hi"
                           << "\"say\\\"hi\"";
    QTest::newRow("backslash") << "a\\b"
                               << "\"a\\\\b\"";
    QTest::newRow("empty") << ""
                           << "\"\"";
}

// The unknown command's echo shows the word with its quotes, as it was typed.
void TestCliInput::shellWordsRoundTrip()
{
    QFETCH(QString, word);
    QFETCH(QString, shown);
    QCOMPARE(Cli::shellWord(word), shown);
    QStringList words;
    QVERIFY(!Cli::splitLine(Cli::shellWord(word), words));
    QCOMPARE(words, QStringList{word});
}

QTEST_GUILESS_MAIN(TestCliInput)
#include "tst_cli_input.moc"
