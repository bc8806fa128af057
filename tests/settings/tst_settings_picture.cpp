// What the main window puts on the panel besides video: the test patterns and the still picture
// (guard, "No File", cancel, bad and unusual files), dropped files, the dialogs' folder and the fit.

#include "settings_fixture.h"

using namespace settingstest;

// Drives a Kelvane window as a user would, through button clicks, the fit box, the file chooser
// and drop events, and compares the packets the backend recorded with packets built by
// DevicePacket. Expected traffic is a start packet followed by a 2-byte head and 16-bit pixels,
// and a single stop packet when output ends. The tests also check that the preview matches the
// frame sent, that other controls are blocked meanwhile, and that a refused file leaves the
// earlier picture in place. Recorded calls pile up until cleared, so many steps clear them first
// to see only the latest action. Files are written to the current folder, and tests of kept
// settings build a second window after the first is destroyed.
class TestSettingsPicture : public SettingsFixture
{
    Q_OBJECT
  private slots:
    // Qt Test pairs a slot ending in _data with the slot of the same name without that ending: the
    // first fills a table, the second runs once per row. Renaming one of the two breaks the pair.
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
    void droppedFiles_data();
    void droppedFiles();
    void dialogsOpenInTheLastFolder();
    void everyDialogSharesTheLastFolder_data();
    void everyDialogSharesTheLastFolder();
    void fitFollowsThePictureOnThePanel();
    void pictureFit_data();
    void pictureFit();
};

// ---- test patterns -------------------------------------------------------------------------

void TestSettingsPicture::patterns_data()
{
    // The column names and types must match the QFETCH lines in patterns(), which looks them up by
    // these strings at run time; the compiler does not check them.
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

void TestSettingsPicture::patterns()
{
    QFETCH(QString, name);
    QFETCH(QString, onCaption);
    QFETCH(QString, offCaption);
    QFETCH(QByteArray, frame);
    // Checked first, since the pixel loop further down indexes into this array by computed
    // offsets.
    QCOMPARE(frame.size(), kFrameBytes);

    Kelvane w;
    QPushButton *pattern = button(w, name.toLatin1().constData());
    // The controls that must be blocked while a pattern is on the panel. The two pattern buttons
    // are left out because they stay usable, one to switch off and the other to switch over.
    const QList<QPushButton *> four{button(w, "sendButton"), button(w, "pushButton_OpenFile_jpg"),
                                    button(w, "pushButton_OpenFile_mp4"), button(w, "startButton")};
    // True only if all four are in the asked state, so fourEnabled(false) means that each one is
    // disabled, not merely that some are.
    auto fourEnabled = [&](bool enabled) {
        for (QPushButton *b : four)
            if (b->isEnabled() != enabled)
                return false;
        return true;
    };
    const QList<QByteArray> on{DevicePacket::outputStart(), frame};
    const QList<QByteArray> off{DevicePacket::outputStop()};

    {
        // With no board open the press is refused: one error box, the caption still offers to
        // switch on, and no packet is recorded.
        DialogAnswerer answers;
        pattern->click();
        QCOMPARE(answers.texts(), QStringList{"device not connected"});
        QCOMPARE(answers.seen[0].title, QStringLiteral("error"));
        QCOMPARE(pattern->text(), onCaption);
        QVERIFY(writes().isEmpty());
    }

    QVERIFY(openBoard(w));
    // The second round shows that switching off restores everything that switching on needs, so
    // the same packets and captions come again.
    for (int round = 0; round < 2; ++round) {
        pattern->click();
        QCOMPARE(writes(), on);
        QCOMPARE(pattern->text(), offCaption);
        // The preview is the frame the panel got (each pixel of these two is 0000 or FFFF).
        const QImage preview = testsupport::previewImage(w);
        QCOMPARE(preview.size(), QSize(DevicePacket::kFrameSide, DevicePacket::kFrameSide));
        // Samples every 7th row and 3rd column to keep the comparison quick; odd steps land on
        // both even and odd rows and columns.
        for (int row = 0; row < DevicePacket::kFrameSide; row += 7)
            for (int col = 0; col < DevicePacket::kFrameSide; col += 3)
                QCOMPARE(qGray(preview.pixel(col, row)),
                         int(uchar(frame[2 + (qsizetype(row) * DevicePacket::kFrameSide + col) * 2])));
        QVERIFY(fourEnabled(false));
        // Both pattern buttons, the port button and the voltage field must stay usable while the
        // pattern is shown.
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
    // Drops the start packet and frame just sent, so that the next comparison covers only what
    // closing sends.
    m_backend->clearCalls();
    button(w, "openButton")->click();
    // The order counts: the panel's output is stopped first, and only then does the connection
    // mark go out.
    QCOMPARE(writes(), QList<QByteArray>({DevicePacket::outputStop(), DevicePacket::connectionMark()}));
    QCOMPARE(pattern->text(), onCaption);
    QVERIFY(fourEnabled(true));
    m_backend->clearCalls();
    // After closing, the pattern button must refuse just as it did before the board was first
    // opened.
    DialogAnswerer answers;
    pattern->click();
    QCOMPARE(answers.texts(), QStringList{"device not connected"});
    QVERIFY(writes().isEmpty());
}

void TestSettingsPicture::patternsExcludeEachOther()
{
    Kelvane w;
    QVERIFY(openBoard(w));
    QPushButton *white = button(w, "pushButton_brightness");
    QPushButton *checker = button(w, "pushButton_chessboard");
    white->click();
    // Pressed while the white frame is still on, so this is a direct switch with no press on the
    // first button between.
    checker->click();
    // Switching sends a second start packet and the new frame, with no stop packet in between.
    QCOMPARE(writes(), QList<QByteArray>({DevicePacket::outputStart(), DevicePacket::allWhiteFrame(),
                                          DevicePacket::outputStart(), DevicePacket::checkerFrame()}));
    // The checkerboard replaced the white frame on the panel.
    QCOMPARE(white->text(), QStringLiteral("All ON"));
    QCOMPARE(checker->text(), QStringLiteral("Checker OFF"));
    // The other controls stay blocked across the switch, since one pattern is still on.
    QVERIFY(!button(w, "sendButton")->isEnabled());
    m_backend->clearCalls();
    checker->click();
    // One stop packet ends the output, however many patterns were shown before it, and the
    // controls come free again.
    QCOMPARE(writes(), QList<QByteArray>{DevicePacket::outputStop()});
    QCOMPARE(white->text(), QStringLiteral("All ON"));
    QCOMPARE(checker->text(), QStringLiteral("Checker ON"));
    QVERIFY(button(w, "sendButton")->isEnabled());
    QVERIFY(button(w, "startButton")->isEnabled());
}

// ---- still picture -------------------------------------------------------------------------

void TestSettingsPicture::startWithoutFile()
{
    Kelvane w;
    // The "No File" box runs its own event loop, which would deliver a short guard's timeout before
    // the second press; the guard is shortened once that press has been refused.
    w.startGuardTimer().setInterval(testsupport::kDialogProofGuard);
    // The board is open here, so the only thing that can hold up "Start" is the absence of a file.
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
    // Still one box: the second press was swallowed by the guard and did not even reach the file
    // check.
    QCOMPARE(answers.seen.size(), 1);
    shortenGuard(w); // restarts the running guard with the short interval
    waitOutGuard(w);
    start->click();
    // Once the guard has run out the press is heard again, and a second "No File" box appears.
    QCOMPARE(answers.seen.size(), 2);
    // Refused presses send nothing even with the board open, and the caption never turns to
    // "Stop".
    QVERIFY(writes().isEmpty());
    QCOMPARE(start->text(), QStringLiteral("Start"));
}

void TestSettingsPicture::pictureShownAndRemoved()
{
    // Colour picture: a red and a blue block on white.
    cv::Mat bgr(300, 500, CV_8UC3, cv::Scalar(255, 255, 255));
    // OpenCV keeps channels in the order blue, green, red, so (0, 0, 255) is red. Rect takes x, y,
    // width, height: the red block fills the top left quarter of the 500 x 300 picture and the
    // blue one the bottom right quarter.
    bgr(cv::Rect(0, 0, 250, 150)).setTo(cv::Scalar(0, 0, 255));
    bgr(cv::Rect(250, 150, 250, 150)).setTo(cv::Scalar(255, 0, 0));
    const QByteArray bytes = encode(bgr, ".jpg");
    const QString path = QDir::current().filePath(QStringLiteral("colour.jpg"));
    QVERIFY(writeFile(path, bytes));

    Kelvane w;
    // Shortened before the first press, so that waitOutGuard() below takes little time.
    shortenGuard(w);
    QVERIFY(openBoard(w));
    QStringList asked;
    // Stands in for the system's file dialog: it notes what it was asked and returns the path at
    // once. Both are captured by reference, so they must live as long as the chooser may be
    // called. The last entry is "1" when the dialog's parent is the main window.
    FileChooser::setChooser(
        [&](QWidget *parent, const QString &caption, const QString &dir, const QString &filter) {
            asked << caption << dir << filter << QString::number(parent == &w);
            return path;
        });
    DialogAnswerer answers;
    button(w, "pushButton_OpenFile_jpg")->click();
    QCOMPARE(asked,
             QStringList({"Open Picture File", "",
                          "JPG Files (*.jpg);;All pictures (*.jpg *.jpeg *.png *.pgm *.ppm *.pnm *.pbm *.pam "
                          "*.bmp *.tif *.tiff *.webp "
                          "*.JPG *.JPEG *.PNG *.PGM *.PPM *.PNM *.PBM *.PAM *.BMP *.TIF *.TIFF *.WEBP)",
                          "1"}));
    QVERIFY(answers.seen.isEmpty());
    QVERIFY(writes().isEmpty()); // nothing goes out on choosing

    // Previewed in gray as the panel's image.
    const QImage preview = testsupport::previewImage(w);
    QCOMPARE(preview.size(), QSize(360, 360));
    // The picture is stretched over the whole 360 x 360 panel, so the red block covers columns and
    // rows 0 to 179, and (50, 50) lies well clear of its edges, where JPEG coding blurs the
    // colours.
    const QColor red = preview.pixelColor(50, 50);
    QVERIFY(red.red() == red.green() && red.green() == red.blue());
    // Red weighs 0.299 in the usual gray formula: 0.299 * 255 is about 76. The margin of 3 allows
    // for JPEG losses.
    QVERIFY(qAbs(red.red() - 76) <= 3); // the gray of pure red

    QPushButton *start = button(w, "startButton");
    start->click();
    const QList<QByteArray> sent = writes();
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent[0], DevicePacket::outputStart());
    // The expected gray is computed from the encoded bytes, not from the matrix, so that JPEG
    // losses appear on both sides and the frames can be compared exactly.
    QCOMPARE(sent[1], DevicePacket::grayFrame(expectedGray(bytes), false));
    QCOMPARE(sent[1].size(), kFrameBytes);
    QCOMPARE(sent[1].left(2), hex("FF04"));
    QVERIFY(qAbs(framePixel(sent[1], 40, 40) - 76) <= 3);   // red block, top left
    // framePixel() takes the row before the column. Blue weighs 0.114, and 0.114 * 255 is about
    // 29.
    QVERIFY(qAbs(framePixel(sent[1], 320, 320) - 29) <= 3); // blue block, bottom right
    QCOMPARE(framePixel(sent[1], 320, 40), 255);            // white
    QCOMPARE(start->text(), QStringLiteral("Stop"));
    // The name is passed as the message so that a failure tells which button was in the wrong
    // state.
    for (const char *name : {"sendButton", "pushButton_brightness", "pushButton_chessboard"})
        QVERIFY2(!button(w, name)->isEnabled(), name);
    m_backend->clearCalls();

    start->click(); // within the guard: ignored
    QVERIFY(writes().isEmpty());
    QCOMPARE(start->text(), QStringLiteral("Stop"));

    // The guard has to run out before the press that stops the picture, or that press would be
    // ignored like the last one.
    waitOutGuard(w);
    start->click();
    QCOMPARE(writes(), QList<QByteArray>{DevicePacket::outputStop()});
    QCOMPARE(start->text(), QStringLiteral("Start"));
    for (const char *name : {"sendButton", "pushButton_brightness", "pushButton_chessboard"})
        QVERIFY2(button(w, name)->isEnabled(), name);
    QVERIFY(answers.seen.isEmpty());
}

// Unlike the pattern buttons, "Start" does not refuse when no board is open: the caption and the
// blocked controls change as usual, but no packet is recorded.
void TestSettingsPicture::pictureWithoutDevice()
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

void TestSettingsPicture::cancelKeepsPicture()
{
    const QString white = QDir::current().filePath(QStringLiteral("white.jpg"));
    QVERIFY(writeFile(white, encode(cv::Mat(50, 80, CV_8UC3, cv::Scalar::all(255)), ".jpg")));
    Kelvane w;
    QVERIFY(openBoard(w));
    choose(w, white);
    // A QImage's cache key changes when its content is replaced or altered, so an equal key later
    // shows that the preview was left alone, not redrawn with the same look.
    const qint64 shown = testsupport::previewImage(w).cacheKey();
    choose(w, QString()); // cancelled
    QCOMPARE(testsupport::previewImage(w).cacheKey(), shown);
    button(w, "startButton")->click();
    QCOMPARE(writes().size(), 2);
    // Opposite corners are probed because the white picture is stretched to all four edges; a
    // cancelled choice that dropped the picture would have left nothing to send.
    QCOMPARE(framePixel(writes()[1], 0, 0), 255);
    QCOMPARE(framePixel(writes()[1], 359, 359), 255);
}

void TestSettingsPicture::badFiles_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("bytes");
    // A piece of the message the user must see; badFiles() looks for it inside the whole text.
    QTest::addColumn<QString>("says");

    const QByteArray jpeg = encode(twoHalves(true), ".jpg");
    QByteArray huge = jpeg;
    // Position of the height in the JPEG frame header. Height and width follow each other there,
    // two bytes each, high byte first.
    const qsizetype at = frameHeaderSize(huge);
    QVERIFY(at > 0);
    // 20000 is 4E20 in hexadecimal, so 4E and 20 are written twice, once for the height and once
    // for the width. The rest of the file stays a sound picture, which leaves the size as the only
    // ground for refusal.
    huge[at] = char(20000 >> 8);
    huge[at + 1] = char(20000 & 0xFF);
    huge[at + 2] = char(20000 >> 8);
    huge[at + 3] = char(20000 & 0xFF);

    // The coded data of a 320 x 240 picture under a 10000 x 10000 frame header: libjpeg "decodes"
    // it with a warning, mostly gray.
    QByteArray shortData = jpeg;
    // Even steps write the high byte and odd ones the low byte: 10000 is 2710 in hexadecimal,
    // giving 27 10 27 10.
    for (int i = 0; i < 4; ++i)
        shortData[at + i] = char(i % 2 ? 10000 & 0xFF : 10000 >> 8);
    QTest::newRow("data ends early") << "short.jpg" << shortData << "damaged or ends early";
    // Cut in the coded data, with the end mark put back: the structure is whole, the scan is not.
    QTest::newRow("scan cut, end mark kept")
        << "cut.jpg" << jpeg.left(jpeg.size() / 2) + hex("FFD9") << "damaged or ends early";
    QTest::newRow("PNG named .jpg") << "png.jpg" << encode(twoHalves(true), ".png") << "not a JPEG";
    QTest::newRow("zero bytes") << "empty.jpg" << QByteArray() << "empty";
    // The same cut as in the row with the end mark kept, but without that mark, so the file is
    // reported as incomplete and not as damaged.
    QTest::newRow("truncated in the coded data") << "half.jpg" << jpeg.left(jpeg.size() / 2) << "incomplete";
    // Ends after the height and before the width, so the header itself is broken off.
    QTest::newRow("truncated in the header") << "head.jpg" << jpeg.left(at + 2) << "incomplete";
    QTest::newRow("20000 x 20000") << "huge.jpg" << huge << "too large";
    QTest::newRow("text") << "text.jpg" << QByteArray("just some text\n") << "not a JPEG";
    QTest::newRow("start mark only") << "soi.jpg" << hex("FFD8FFD9") << "damaged";
    QTest::newRow("missing") << "missing.jpg" << QByteArray("<none>") << "cannot be read";
    QTest::newRow("a folder") << "folder.jpg" << QByteArray("<folder>") << "cannot be read";
}

void TestSettingsPicture::badFiles()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, says);

    const QString bad = QDir::current().filePath(fileName);
    // mkdir gets the bare name, which resolves against the current folder, the same place that the
    // full path in "bad" points to.
    if (bytes == "<folder>")
        QVERIFY(QDir().mkdir(fileName));
    else if (bytes != "<none>")
        QVERIFY(writeFile(bad, bytes));
    const QString good = QDir::current().filePath(QStringLiteral("good.jpg"));
    const QByteArray goodBytes = encode(twoHalves(false), ".jpg");
    QVERIFY(writeFile(good, goodBytes));

    Kelvane w;
    QVERIFY(openBoard(w));
    // A good picture is chosen first, so that the refusal can be shown to leave both the preview
    // and the picture to be sent as they were.
    choose(w, good);
    const qint64 shown = testsupport::previewImage(w).cacheKey();
    {
        DialogAnswerer answers;
        choose(w, bad);
        QCOMPARE(answers.seen.size(), 1);
        QCOMPARE(answers.seen[0].title, QStringLiteral("error"));
        QCOMPARE(answers.seen[0].icon, QMessageBox::Critical);
        // The message must give the reason and, checked next, the name of the file, so the user
        // knows which choice failed.
        QVERIFY2(answers.seen[0].text.contains(says), qPrintable(answers.seen[0].text));
        QVERIFY2(answers.seen[0].text.contains(fileName), qPrintable(answers.seen[0].text));
    }
    QCOMPARE(testsupport::previewImage(w).cacheKey(), shown);
    QVERIFY(writes().isEmpty());

    // The previous picture is still the one that goes out.
    DialogAnswerer answers;
    button(w, "startButton")->click();
    QVERIFY(answers.seen.isEmpty());
    // Nothing was sent before "Start", so the whole record can be compared without clearing it
    // first.
    QCOMPARE(writes(), QList<QByteArray>({DevicePacket::outputStart(),
                                          DevicePacket::grayFrame(expectedGray(goodBytes), false)}));
}

void TestSettingsPicture::badFirstChoiceLeavesNoFile()
{
    const QString bad = QDir::current().filePath(QStringLiteral("png.jpg"));
    QVERIFY(writeFile(bad, encode(twoHalves(true), ".png")));
    Kelvane w;
    DialogAnswerer answers;
    choose(w, bad);
    // With no earlier picture to fall back on, the preview stays empty after the refusal.
    QVERIFY(testsupport::previewImage(w).isNull());
    button(w, "startButton")->click();
    // Two boxes: the refusal of the PNG content under a .jpg name, then "No File" from "Start",
    // which shows that the refused file was not kept.
    QCOMPARE(answers.texts().size(), 2);
    QCOMPARE(answers.texts().last(), QStringLiteral("No File"));
    QCOMPARE(button(w, "startButton")->text(), QStringLiteral("Start"));
}

void TestSettingsPicture::pictureVariants_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("grayscale") << "gray.jpg" << encode(twoHalves(false), ".jpg");
    QTest::newRow("progressive") << "progressive.jpg"
                                 << encode(twoHalves(true), ".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    // The text added after the end mark must be ignored: such a file is whole, unlike the cut ones
    // in badFiles_data().
    QTest::newRow("restart marks, bytes after the end")
        << "restart.jpg" << encode(twoHalves(true), ".jpg", {cv::IMWRITE_JPEG_RST_INTERVAL, 2}) + "trailing";
    QTest::newRow("spaces and non-ASCII in the path")
        << QStringLiteral("Bild mit Leerzeichen ä 图 ✓.jpg") << encode(twoHalves(true), ".jpg");
#ifdef VEXORA_HAVE_LIBJPEG
    // Built only where libjpeg is available to the test.
    QTest::newRow("CMYK") << "cmyk.jpg" << cmykJpeg();
#endif
}

void TestSettingsPicture::pictureVariants()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    // QDir::mkdir returns false for a folder that already exists, so this check needs each row to
    // begin in a place without it.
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
    // Both sides decode the same bytes and could be wrong in the same way; the fixed gray values
    // checked next rule that out.
    QCOMPARE(sent[1], DevicePacket::grayFrame(expectedGray(bytes), false));
    // Left half 200, right half 50, whatever the file's colour model.
    QVERIFY2(qAbs(framePixel(sent[1], 180, 60) - 200) <= 3,
             qPrintable(QString::number(framePixel(sent[1], 180, 60))));
    QVERIFY2(qAbs(framePixel(sent[1], 180, 300) - 50) <= 3,
             qPrintable(QString::number(framePixel(sent[1], 180, 300))));
}

void TestSettingsPicture::droppedFiles_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("patternOn");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("says"); // what the drop or "Start" says first, empty: nothing
    QTest::newRow("JPEG") << "dropped.JPEG" << false << true << "";
    QTest::newRow("PNG") << "dropped.png" << false << true << "";
    // Accepted by its name, then refused when it is opened: a drop can be accepted and still end
    // in an error box.
    QTest::newRow("video") << "dropped.mkv" << false << true << "Unable to open video file";
    QTest::newRow("text file") << "notes.txt" << false << false << "No File";
    // The text column is not used for this row, because droppedFiles() returns before it presses
    // "Start".
    QTest::newRow("JPEG while a pattern is on") << "dropped.jpg" << true << false << "";
}

void TestSettingsPicture::droppedFiles()
{
    QFETCH(QString, fileName);
    QFETCH(bool, patternOn);
    QFETCH(bool, accepted);
    QFETCH(QString, says);
    const QString path = QDir::current().filePath(fileName);
    // The "video" is text: it will not open, and the drop says which file it tried.
    const bool video = fileName.endsWith(QLatin1String(".mkv"));
    // Only .png gets PNG data. notes.txt therefore holds a perfectly good JPEG, and its refusal
    // shows that a drop is judged by the file's name ending.
    const char *kind = fileName.endsWith(QLatin1String(".png")) ? ".png" : ".jpg";
    QVERIFY(writeFile(path, video ? QByteArray("not a video") : encode(twoHalves(false), kind)));

    Kelvane w;
    w.show();
    QVERIFY(openBoard(w));
    if (patternOn)
        button(w, "pushButton_brightness")->click();
    // Taken after the pattern is switched on, so it is the key of the pattern's frame in that row.
    const qint64 shownBefore = testsupport::previewImage(w).cacheKey();
    // A video is opened as it is dropped: one that does not open is said then.
    DialogAnswerer answers;
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at(w.width() / 4, w.height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // The events are sent straight to the window, as no real drag takes place. Both the entry and
    // the drop must give the same verdict.
    QApplication::sendEvent(&w, &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &drop);
    QCOMPARE(drop.isAccepted(), accepted);
    // Opening a video may finish after the drop event returns, so the preview and the boxes are
    // looked at only after this wait.
    QVERIFY(testsupport::waitForVideoOpen(w));
    // There is a preview if a pattern is on or if a picture was accepted. An accepted video that
    // fails to open leaves it empty.
    QCOMPARE(!testsupport::previewImage(w).isNull(), patternOn || (accepted && !video));
    if (patternOn) {
        QCOMPARE(testsupport::previewImage(w).cacheKey(), shownBefore); // still the pattern's frame
        return;
    }

    button(w, "startButton")->click();
    if (says.isEmpty()) {
        QVERIFY(answers.seen.isEmpty());
        QCOMPARE(writes().size(), 2); // the dropped picture went out
    } else {
        // The refused video left nothing chosen, so "Start" then finds no file.
        QCOMPARE(answers.seen.size(), video ? 2 : 1);
        QVERIFY2(answers.seen[0].text.startsWith(says), qPrintable(answers.seen[0].text));
        if (video)
            QCOMPARE(answers.seen[1].text, QStringLiteral("No File"));
    }
}

void TestSettingsPicture::dialogsOpenInTheLastFolder()
{
    QVERIFY(QDir().mkdir(QStringLiteral("pictures")));
    const QString picture = QDir::current().filePath(QStringLiteral("pictures/a.jpg"));
    QVERIFY(writeFile(picture, encode(twoHalves(false), ".jpg")));
    QStringList dirs;
    QStringList filters;
    // Captured by reference, so changing it between clicks changes what the next dialog returns.
    QString answer = picture;
    FileChooser::setChooser([&](QWidget *, const QString &, const QString &dir, const QString &filter) {
        dirs << dir;
        filters << filter;
        return answer;
    });
    const QString folder = QFileInfo(picture).absolutePath();
    {
        // The block destroys the first window before the second is built, which stands for closing
        // the program and starting it again.
        Kelvane w;
        button(w, "pushButton_OpenFile_jpg")->click();
        answer.clear(); // cancelled from now on
        button(w, "pushButton_OpenFile_mp4")->click();
        button(w, "pushButton_OpenFile_jpg")->click();
    }
    Kelvane restarted;
    button(restarted, "pushButton_OpenFile_mp4")->click();
    // One entry per click: the first dialog has no folder yet, the video and picture dialogs then
    // get the folder of a.jpg, and so does the video dialog after the restart. The cancelled
    // dialogs did not wipe it.
    QCOMPARE(dirs, QStringList({QString(), folder, folder, folder}));
    QCOMPARE(filters.last(),
             QStringLiteral("MP4 Files (*.mp4);;All videos (*.mp4 *.m4v *.mkv *.mov *.webm *.avi *.gif *.mpg "
                            "*.mpeg *.ts *.m2ts *.mts *.wmv *.asf *.flv *.3gp *.ogv *.mxf "
                            "*.MP4 *.M4V *.MKV *.MOV *.WEBM *.AVI *.GIF *.MPG *.MPEG *.TS *.M2TS *.MTS *.WMV "
                            "*.ASF *.FLV *.3GP *.OGV *.MXF)"));
}

// The open dialogs of the main, sequence and measurement windows share one last folder: a file
// chosen in any of them (also one it then refuses) moves it for all, and it is kept across starts.
void TestSettingsPicture::everyDialogSharesTheLastFolder_data()
{
    QTest::addColumn<QString>("chooser");
    QTest::newRow("picture") << "pushButton_OpenFile_jpg";
    QTest::newRow("video") << "pushButton_OpenFile_mp4";
    QTest::newRow("sequence") << "pushButton_sequenceLoad";
    QTest::newRow("LUT") << "pushButton_lut";
}

void TestSettingsPicture::everyDialogSharesTheLastFolder()
{
    QFETCH(QString, chooser);
    // Every row goes through all four dialogs, whichever of them made the choice.
    const QStringList dialogs{"pushButton_OpenFile_jpg", "pushButton_OpenFile_mp4", "pushButton_sequenceLoad",
                              "pushButton_lut"};
    QVERIFY(QDir().mkdir(QStringLiteral("chosen")));
    const QString file = QDir::current().filePath(QStringLiteral("chosen/not-a-file-of-any-kind.txt"));
    QVERIFY(writeFile(file, QByteArray("neither picture, video, sequence nor LUT\n")));
    const QString folder = QFileInfo(file).absolutePath();
    QStringList dirs;
    QString answer;
    FileChooser::setChooser([&](QWidget *, const QString &, const QString &dir, const QString &) {
        dirs << dir;
        return answer;
    });
    DialogAnswerer refusals; // the file is refused by each in its own words
    {
        Kelvane w;
        answer = file;
        // The file suits none of the dialogs, so this also shows that the folder is kept although
        // the choice is refused.
        button(w, qPrintable(chooser))->click();
        QCOMPARE(dirs, QStringList{QString()}); // nothing kept yet: the dialog's own place
        answer.clear();                         // cancelled from now on
        dirs.clear();
        for (const QString &dialog : dialogs)
            button(w, qPrintable(dialog))->click();
        // Four entries, each the same folder: one per dialog, in the order of the list.
        QCOMPARE(dirs, QStringList(dialogs.size(), folder));
    }
    dirs.clear();
    Kelvane restarted;
    for (const QString &dialog : dialogs)
        button(restarted, qPrintable(dialog))->click();
    QCOMPARE(dirs, QStringList(dialogs.size(), folder));
}

// A 2:1 picture of four upright stripes (gray 10, 200, 50, 250): the packet and the preview under
// each fit, by probes in the middle of the panel's stripes and bars; the choice survives a restart.
void TestSettingsPicture::pictureFit_data()
{
    QTest::addColumn<QString>("fit");
    QTest::addColumn<QList<QList<int>>>("probes"); // row, column, gray
    // 640 columns are squeezed into 360, so each 160-column stripe becomes 90 wide, with middles
    // at columns 45, 135, 225 and 315. There are no bars, so rows near the top and bottom show
    // stripes too.
    QTest::newRow("Stretch") << "Stretch"
                             << QList<QList<int>>{
                                    {30, 45, 10}, {30, 135, 200}, {330, 225, 50}, {180, 315, 250}};
    // Scaled to 360 x 180 and centred, the picture takes rows 90 to 269; rows 30 and 330 fall in
    // the black bars.
    QTest::newRow("Fit") << "Fit"
                         << QList<QList<int>>{{30, 135, 0}, {330, 135, 0}, {180, 45, 10}, {180, 315, 250}};
    // Scaled by 360 / 320 to 720 x 360, with 180 columns cut off on each side. Stripes are now 180
    // wide, so only the second and third remain, with middles at columns 90 and 270.
    QTest::newRow("Fill") << "Fill" << QList<QList<int>>{{30, 90, 200}, {330, 90, 200}, {180, 270, 50}};
    // Unscaled: panel column x shows picture column x + 140, in panel rows 20 to 339.
    QTest::newRow("1:1") << "1:1" << QList<QList<int>>{{10, 100, 0},    {350, 100, 0},  {180, 10, 10},
                                                       {180, 100, 200}, {180, 250, 50}, {180, 350, 250}};
}

// A picture on the panel follows a new fit at once; an idle panel gets nothing.
void TestSettingsPicture::fitFollowsThePictureOnThePanel()
{
    // Four times as wide as high, so that "Fit" leaves tall bars: scaled to 360 x 90, the picture
    // takes only rows 135 to 224.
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
    // Just the new frame goes out; the output is already running, so no second start packet is
    // sent.
    QCOMPARE(writes().size(), 1);
    const QByteArray frame = writes()[0];
    QCOMPARE(framePixel(frame, 10, 90), 0); // now a black bar above the picture
    const QImage preview = testsupport::previewImage(w);
    // The points hold the row in x and the column in y, hence the swap for pixel(), which takes
    // the column first. The three probes are the bar, the dark half and the bright half.
    for (const QPoint rowCol : {QPoint(10, 90), QPoint(180, 90), QPoint(180, 270)})
        QCOMPARE(qGray(preview.pixel(rowCol.y(), rowCol.x())), framePixel(frame, rowCol.x(), rowCol.y()));

    // "Start" armed the guard, so the stopping press has to wait for it.
    waitOutGuard(w);
    button(w, "startButton")->click();
    QCOMPARE(writes().last(), DevicePacket::outputStop());
    m_backend->clearCalls();
    combo->setCurrentText(QStringLiteral("Fill"));
    QVERIFY(writes().isEmpty());
}

void TestSettingsPicture::pictureFit()
{
    QFETCH(QString, fit);
    QFETCH(QList<QList<int>>, probes);
    cv::Mat stripes(320, 640, CV_8UC1);
    const int grays[4] = {10, 200, 50, 250};
    for (int i = 0; i < 4; ++i)
        stripes(cv::Rect(i * 160, 0, 160, 320)).setTo(grays[i]);
    const QString path = QDir::current().filePath(QStringLiteral("stripes.jpg"));
    QVERIFY(writeFile(path, encode(stripes, ".jpg", {cv::IMWRITE_JPEG_QUALITY, 100})));

    // Used for the window where the fit is picked and for the restarted one. A failing check
    // returns from this lambda only, so the code after the call still runs.
    auto check = [&](Kelvane &w) {
        const QImage preview = testsupport::previewImage(w);
        QCOMPARE(preview.size(), QSize(360, 360));
        // Clears what opening the board or choosing the picture may have recorded, so that "Start"
        // alone accounts for the two packets.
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
        // A window with nothing kept starts with "Stretch", so a fit left over from an earlier row
        // would fail here.
        QCOMPARE(combo->currentText(), QStringLiteral("Stretch"));
        combo->setCurrentText(fit);
        check(w);
    }
    Kelvane restarted;
    // Read before anything is set in the new window, so the value can only come from what the
    // first one kept.
    QCOMPARE(child<QComboBox>(restarted, "comboBox_fit")->currentText(), fit);
    QVERIFY(openBoard(restarted));
    // Here the fit is in place before the picture is chosen, the reverse of the first window; both
    // orders must give the same frame.
    choose(restarted, path);
    check(restarted);
}

// Supplies main() with an application object and runs the slots. The .moc file has to be included
// after it because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestSettingsPicture)
#include "tst_settings_picture.moc"
