// The voltage help dialog: its table, its look, and that every showing is a fresh modal dialog.
#include "voltagedescription.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QGlyphRun>
#include <QPointer>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTimer>
#include <QtTest>

namespace {

// Compares a help dialog with a written-out copy of its table and checks how it behaves when shown
// modally. One data row per cell carries the label's name, position and text, and the style rules
// are derived from the position. Layout and style are read from a dialog that is never shown,
// while the modal tests run exec() and act on the open dialog from a timer callback. The two style
// sheets here are compared as exact strings, so even a changed line break in the dialog's style
// makes the tests fail.
const QString kBanded = QStringLiteral("QLabel {\nfont-size: 14px;\nbackground:#DDDDDD;\n}");
const QString kPlain14 = QStringLiteral("QLabel {\nfont-size: 14px;\n}");

// Runs the dialog the way the main window does: a local object, exec(), gone when exec() returns.
template <typename WhileOpen> int runModal(QWidget *parent, WhileOpen whileOpen)
{
    QTimer::singleShot(0, parent, [whileOpen] {
        auto *dialog = qobject_cast<VoltageDescription *>(QApplication::activeModalWidget());
        whileOpen(dialog);
    });
    VoltageDescription dialog(parent);
    return dialog.exec();
}

} // namespace

class VoltageDescriptionTest : public QObject
{
    Q_OBJECT

  private slots:
    void table_data();
    void table();
    void dialogProperties();
    void everyShowingIsFreshAndModal();
    void everyTextHasItsGlyphs();
};

void VoltageDescriptionTest::table_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");

    // Indexed by grid row, grid column, and then name or text. Leading and trailing blanks are
    // part of the expected text. The hex escapes are UTF-8 bytes; such an escape runs on for as
    // long as hex digits follow, and it ends correctly here because an S or the closing quote
    // comes next.
    const char *const cells[8][3][2] = {
        {{"label", "  Voltage    "}, {"label_2", "Function"}, {"label_3", "Suggest"}},
        {{"label_4", "Vdd"},
         {"label_5", "Bias voltage applied on the PD"},
         {"label_6", "Range is from -10V to 10V and 2V is recommended for initial setting. "}},
        {{"label_7", "Vss"},
         {"label_8",
          "<html><head/><body><p>Bias voltage applied on the common</p><p>electrode of PD</p></body></html>"},
         {"label_13", "Range is from -10V to 10V and -2V is recommended for initial setting. "}},
        {{"label_9", "Vh"},
         {"label_14", "Data voltage for gray level 255"},
         {"label_15", "Range is from -10V to 10V and 6V is recommended for initial setting. "}},
        {{"label_10", "Vl"},
         {"label_16", "Data voltage for gray level 0"},
         {"label_17", "Range is from -10V to 10V and 0V is recommended for initial setting. "}},
        {{"label_11", "Von"},
         {"label_18", "Select voltage of TFT\xEF\xBC\x88Scan\xEF\xBC\x89"},
         {"label_20", "Range is from -20V to 20V and 12V is recommended for initial setting."}},
        {{"label_12", "Voff"},
         {"label_19", "Non-select voltage of TFT\xEF\xBC\x88Scan\xEF\xBC\x89"},
         {"label_21", "Range is from -20V to -20V and -12V is recommended for initial setting."}},
        {{"label_22", "Fps"},
         {"label_23", "The setting for the frame rate of the displayed picture"},
         {"label_24", "Range is from 1Hz to 60Hz and 60Hz is recommended for initial setting."}},
    };
    // The label name becomes the data tag, which table() reads back as the expected object name.
    // Tags must therefore stay equal to the names in the dialog.
    for (int row = 0; row < 8; ++row) {
        for (int column = 0; column < 3; ++column)
            QTest::newRow(cells[row][column][0]) << row << column << QString::fromUtf8(cells[row][column][1]);
    }
}

void VoltageDescriptionTest::table()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, text);
    const QString name = QString::fromLatin1(QTest::currentDataTag());

    VoltageDescription dialog(nullptr);
    auto *grid = dialog.findChild<QGridLayout *>(QStringLiteral("gridLayout"));
    QVERIFY(grid);
    // 8 rows of 3 cells. The count rules out additional items that the lookups by position would
    // not notice.
    QCOMPARE(grid->count(), 24);
    QLayoutItem *item = grid->itemAtPosition(row, column);
    QVERIFY(item);
    auto *label = qobject_cast<QLabel *>(item->widget());
    QVERIFY(label);
    QCOMPARE(label->objectName(), name);
    QCOMPARE(label->text(), text);

    const bool header = row == 0;
    QCOMPARE(label->font().weight(), header ? QFont::Bold : QFont::Normal);
    // Even rows, the header included, have the grey background. Of the odd rows only label_4 has a
    // style sheet of its own; the others have an empty one.
    QCOMPARE(label->styleSheet(), row % 2 == 0                       ? kBanded
                                  : name == QLatin1String("label_4") ? kPlain14
                                                                     : QString());
    // The first column and the header are centred. The other cells must keep the default, which is
    // taken from a new QLabel so that it is not spelled out here.
    const Qt::Alignment centred = Qt::AlignHCenter | Qt::AlignVCenter;
    if (column == 0 || header)
        QCOMPARE(label->alignment(), centred);
    else
        QCOMPARE(label->alignment(), QLabel().alignment());
    // Row 7 and the first two header cells stay at 0. The header cell label_3 has 30 although its
    // neighbours have none, hence the test by name.
    int minimumHeight = 0;
    if (row == 1 || row == 3 || row == 4)
        minimumHeight = 60;
    else if (row == 2 || row == 5 || row == 6 || name == QLatin1String("label_3"))
        minimumHeight = 30;
    QCOMPARE(label->minimumHeight(), minimumHeight);
    QCOMPARE(label->wordWrap(), name == QLatin1String("label_23"));
    QCOMPARE(label->parentWidget()->objectName(), QStringLiteral("widget"));
}

void VoltageDescriptionTest::dialogProperties()
{
    VoltageDescription dialog(nullptr);
    QCOMPARE(dialog.objectName(), QStringLiteral("VoltageDescription"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("VoltageDescription"));
    QVERIFY2(!dialog.windowIcon().isNull(), "the logo comes from the compiled-in images");
    // An icon made from a file name is not null even if the file cannot be read, so only a
    // rendered pixmap proves that the image is really there.
    QVERIFY(!dialog.windowIcon().pixmap(32, 32).isNull());

    auto *container = dialog.findChild<QWidget *>(QStringLiteral("widget"));
    QVERIFY(container);
    QCOMPARE(container->minimumHeight(), 300);
    QCOMPARE(container->styleSheet(), kPlain14);
    auto *grid = qobject_cast<QGridLayout *>(container->layout());
    QVERIFY(grid);
    QCOMPARE(grid->spacing(), 0);
    QCOMPARE(grid->contentsMargins(), QMargins(1, 1, 1, 1));
    auto *outer = dialog.findChild<QWidget *>(QStringLiteral("widget_5"));
    // Checks the layout pointer as well, because the next lines dereference it.
    QVERIFY(outer && outer->layout());
    QCOMPARE(outer->layout()->objectName(), QStringLiteral("horizontalLayout_2"));
    QCOMPARE(outer->layout()->contentsMargins(), QMargins(2, 0, 2, 0));
    QCOMPARE(dialog.layout()->objectName(), QStringLiteral("horizontalLayout"));
    // The rich-text cell shows as two paragraphs.
    auto *twoLines = dialog.findChild<QLabel *>(QStringLiteral("label_8"));
    // With AutoText a label decides by itself whether its text is rich, using the same
    // mightBeRichText() test as the next line. Both together mean that the markup is rendered and
    // not shown as tags.
    QCOMPARE(twoLines->textFormat(), Qt::AutoText);
    QVERIFY(Qt::mightBeRichText(twoLines->text()));
}

void VoltageDescriptionTest::everyShowingIsFreshAndModal()
{
    QMainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QPointer<VoltageDescription> first;
    // Starts out as an invalid size and is only filled in when the callback got a dialog, which is
    // what the isValid() check relies on.
    QSize seen;
    bool blocked = false;
    const int result = runModal(&window, [&](VoltageDescription *dialog) {
        first = dialog;
        if (!dialog)
            return;
        seen = dialog->size();
        blocked = dialog->isModal() && QApplication::activeModalWidget() == dialog;
        // The size is recorded before this change. If a later showing reused the dialog or
        // remembered its size, the second check would find 600 x 300.
        dialog->resize(600, 300);
        // Escape rejects a QDialog, which ends exec() and gives the Rejected result checked below.
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    QVERIFY2(seen.isValid(), "the dialog was not the active modal widget");
    QCOMPARE(seen, QSize(1019, 556));
    QVERIFY(blocked);
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY2(first.isNull(), "destroyed when exec() returns");
    QVERIFY(!QApplication::activeModalWidget());

    // The second showing starts again at the initial size; closing by the window's close ends it too.
    QSize secondSize;
    runModal(&window, [&](VoltageDescription *dialog) {
        if (!dialog)
            return;
        secondSize = dialog->size();
        dialog->close();
    });
    QCOMPARE(secondSize, QSize(1019, 556));
    QVERIFY(!QApplication::activeModalWidget());
}

// The full-width parentheses need a font with CJK punctuation (installed by scripts/deps.sh); a
// character that no installed font has comes out as glyph 0, an empty box.
void VoltageDescriptionTest::everyTextHasItsGlyphs()
{
    VoltageDescription dialog(nullptr);
    const QList<QLabel *> labels = dialog.findChildren<QLabel *>();
    // Without this an empty list would let the loop pass with nothing checked.
    QVERIFY(labels.size() >= 24);
    for (QLabel *label : labels) {
        // Reduces rich text to what is displayed and joins its paragraphs with a space, so that a
        // single layout line is enough for every label.
        const QString text = QTextDocumentFragment::fromHtml(label->text()).toPlainText().simplified();
        QTextLayout layout(text, label->font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        // Text that needs a fallback font is split into several runs, one for each font used, so
        // all of them have to be searched for glyph 0.
        for (const QGlyphRun &run : layout.glyphRuns())
            for (quint32 glyph : run.glyphIndexes())
                QVERIFY2(glyph != 0, qPrintable(label->objectName() + QStringLiteral(": ") + text));
    }
}

QTEST_MAIN(VoltageDescriptionTest)
#include "tst_ui_voltagedescription.moc"
