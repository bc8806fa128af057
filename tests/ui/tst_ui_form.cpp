// The main window form built on a plain QMainWindow: names and texts, a layout that shows every
// control whole at any size, the theme, and the images.
#include "ui_kelvane.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QMainWindow>
#include <QRegularExpression>
#include <QResource>
#include <QSet>
#include <QTranslator>
#include <QtTest>

namespace {

constexpr int kMax = QWIDGETSIZE_MAX;
// Ends with a slash, so cutting this prefix off a path leaves the bare file name.
const QString kImages = QStringLiteral(":/Image/image_resource/");

// Marks every text it is asked for, so a text that bypasses translation shows up unmarked.
class MarkingTranslator : public QTranslator
{
  public:
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // translate() is const, so the set that collects the contexts has to be mutable.
        contexts.insert(QString::fromLatin1(context));
        return QStringLiteral("tr:") + QString::fromUtf8(sourceText);
    }
    // A translator with nothing loaded counts as empty, and installTranslator() returns false for
    // an empty one; this override lets it be installed.
    bool isEmpty() const override { return false; }
    mutable QSet<QString> contexts;
};

// Labels, buttons and line edits; a spin box's text is its value, not a form text.
QString textOf(const QWidget *w)
{
    // A widget without a "text" property, such as a combo box, yields an invalid variant and so an
    // empty string.
    return w->inherits("QAbstractSpinBox") ? QString() : w->property("text").toString();
}

// The colour that covers most of an image.
QColor dominantColour(const QImage &image)
{
    QHash<QRgb, int> counts;
    // Alpha is forced to opaque before counting, so 0x80896827 and 0xFF896827 both count as
    // 0xFF896827.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    QRgb best = 0;
    // Starting below zero lets the first entry win. An image without pixels leaves best at 0,
    // which comes back as black. On a tie the winner depends on the hash's order, so callers need
    // an area with one clear majority.
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return QColor::fromRgb(best);
}

// Collects each distinct colour of a strip. Comparing the result with a set of one colour proves
// that the whole strip is uniform, and an empty strip fails that comparison because its set is
// empty.
QSet<QRgb> edgeColours(const QImage &strip)
{
    QSet<QRgb> colours;
    for (int y = 0; y < strip.height(); ++y)
        for (int x = 0; x < strip.width(); ++x)
            colours.insert(strip.pixel(x, y) | 0xFF000000u);
    return colours;
}

} // namespace

// Checks a form set up on a plain QMainWindow, without the application's own window class. QTest
// calls init() and cleanup() around each test function and each data row, so every check starts
// from a new window, and resizing it, hiding rows or disabling a button cannot affect the next.
// Checks on geometry, visibility or painting first show the window and wait until it is exposed;
// those on names, texts and plain properties read the widgets without showing it.
class FormTest : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void widgetTree_data();
    void widgetTree();
    void controlsFitWithoutOverlap_data();
    void controlsFitWithoutOverlap();
    void labelsSitBesideTheirFields();
    void rowsHideTheirControls();
    void windowProperties();
    void keepsExistingObjectName();
    void everyTextIsTranslatedWithTheWindowContext();
    void fontsAndControlProperties();
    void styleSheetImagesExist();
    void resourceImages_data();
    void resourceImages();
    void themeColours();

  private:
    template <typename T = QWidget> T *find(const QString &name) const
    {
        // findChild() searches descendants only, so the window's own name needs this case. The
        // cast gives null when T does not match the window's type.
        if (name == QLatin1String("Kelvane"))
            return qobject_cast<T *>(m_window);
        return m_window->findChild<T *>(name);
    }
    // Where a widget sits, in window coordinates.
    QRect rectOf(const QWidget *w) const { return QRect(w->mapTo(m_window, QPoint(0, 0)), w->size()); }

    // Owned by the fixture: created in init() and deleted in cleanup().
    QMainWindow *m_window = nullptr;
    // Its widget pointers refer to children of m_window, so they are valid only between init() and
    // cleanup().
    Ui::Kelvane m_ui;
};

void FormTest::init()
{
    m_window = new QMainWindow;
    m_ui.setupUi(m_window);
}

void FormTest::cleanup()
{
    // Deleting the window deletes the whole widget tree, so the pointers in m_ui must not be used
    // again until init() has refilled them.
    delete m_window;
    m_window = nullptr;
}

void FormTest::widgetTree_data()
{
    QTest::addColumn<QString>("cls");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("placeholder");

    // The third column (where the widget sits) documents the form; what the nesting does is
    // checked by rowsHideTheirControls and the layout checks.
    auto row = [](const char *name, const char *cls, const char *, const char *text = "",
                  const char *placeholder = "") {
        // The row's tag is the widget's object name; widgetTree() reads it back to find the
        // widget, so each tag must match the form exactly.
        QTest::newRow(name) << cls << QString::fromUtf8(text) << QString::fromUtf8(placeholder);
    };
    row("centralwidget", "QWidget", "Kelvane");
    row("widget_title", "QWidget", "centralwidget");
    row("widget_20", "QWidget", "widget_title");
    row("label", "QLabel", "widget_20");
    // Compared in full, so this row has to change together with the version shown in the title
    // bar.
    row("label_13", "QLabel", "widget_20", "Vexora   v1.0.1");
    row("widget_50", "QWidget", "widget_20");
    row("widget_titlebutton", "QWidget", "widget_title");
    row("widget_21", "QWidget", "widget_titlebutton");
    row("pushButton_minimize", "QPushButton", "widget_21");
    row("widget_22", "QWidget", "widget_titlebutton");
    row("pushButton_maxsize", "QPushButton", "widget_22");
    row("widget_23", "QWidget", "widget_titlebutton");
    row("pushButton_close", "QPushButton", "widget_23");
    row("widget_3", "QWidget", "centralwidget");
    row("widget_9", "QWidget", "widget_3");
    row("widget_28", "QWidget", "widget_9");
    row("videoShowlabel", "QLabel", "widget_28");
    row("widget", "QWidget", "widget_3");
    row("widget_14", "QWidget", "widget");
    row("label_8", "QLabel", "widget_14", "USB");
    row("widget_25", "QWidget", "widget_14");
    // Combo boxes and spin boxes expect an empty text because textOf() returns nothing for them,
    // whatever value they show.
    row("devicecomboBox", "QComboBox", "widget_25");
    row("openButton", "QPushButton", "widget_25", "OPEN");
    row("widget_19", "QWidget", "widget");
    row("widget_16", "QWidget", "widget_19");
    row("label_10", "QLabel", "widget_16", "Setting");
    row("pushButton_voltagedescription", "QPushButton", "widget_16");
    row("widget_17", "QWidget", "widget_16");
    row("widget_26", "QWidget", "widget_19");
    row("gamma", "QWidget", "widget_26");
    row("radioButton_gamma", "QRadioButton", "gamma", "Gamma");
    row("lineEdit_gamma", "QLineEdit", "gamma", "2.2");
    row("widget_10", "QWidget", "gamma");
    row("pushButton_4", "QPushButton", "gamma");
    row("widget_2", "QWidget", "widget_26");
    row("widget_35", "QWidget", "widget_2");
    row("vddlabel", "QLabel", "widget_35", "Vdd (V)");
    row("lineEdit_vdd", "QLineEdit", "widget_35", "2", "-10 to 10");
    row("widget_43", "QWidget", "widget_2");
    // grayvlrlabel carries the Vh caption and grayvhrlabel the Vl caption;
    // labelsSitBesideTheirFields() pairs them with lineEdit_grvh and lineEdit_grvl in the same
    // way.
    row("grayvlrlabel", "QLabel", "widget_43", "Vh (V) ");
    row("lineEdit_grvh", "QLineEdit", "widget_43", "5", "-10 to 10");
    row("widget_36", "QWidget", "widget_2");
    row("vsslabel", "QLabel", "widget_36", "Vss (V)");
    row("lineEdit_vss", "QLineEdit", "widget_36", "-2", "-10 to 10");
    row("widget_42", "QWidget", "widget_2");
    row("grayvhrlabel", "QLabel", "widget_42", "Vl (V) ");
    row("lineEdit_grvl", "QLineEdit", "widget_42", "0", "-10 to 10");
    row("widget_37", "QWidget", "widget_2");
    row("Vonlabel", "QLabel", "widget_37", "Von (V)");
    row("lineEdit_von", "QLineEdit", "widget_37", "12", "-15 to 15");
    row("widget_32", "QWidget", "widget_2");
    // Trailing spaces are part of the expected text: widgetTree() compares it untrimmed, while the
    // layout check trims it before measuring.
    row("label_11", "QLabel", "widget_32", "FPS      ");
    row("lineEdit_fps", "QLineEdit", "widget_32", "60", "1 to 60");
    row("widget_38", "QWidget", "widget_2");
    row("vofflabel", "QLabel", "widget_38", "Voff (V)");
    row("lineEdit_voff", "QLineEdit", "widget_38", "-12", "-15 to15");
    row("widget_39", "QWidget", "widget_2");
    row("vofflabel_2", "QLabel", "widget_39", "Calib");
    row("doubleSpinBox_calib", "QDoubleSpinBox", "widget_39");
    row("widget_5", "QWidget", "widget_26");
    row("sendButton", "QPushButton", "widget_5", "Set");
    row("widget_11", "QWidget", "widget");
    row("widget_15", "QWidget", "widget_11");
    row("label_9", "QLabel", "widget_15", "Function");
    row("widget_24", "QWidget", "widget_15");
    row("pushButton_brightness", "QPushButton", "widget_24", "All ON");
    row("pushButton_chessboard", "QPushButton", "widget_24", "Checker ON");
    row("widget_51", "QWidget", "widget_11");
    row("label_12", "QLabel", "widget_51", "Display");
    row("widget_12", "QWidget", "widget_51");
    row("pushButton_OpenFile_jpg", "QPushButton", "widget_12", "OpenFile (jpeg)");
    row("widget_13", "QWidget", "widget_12");
    row("loopcheckBox", "QCheckBox", "widget_13", "Loop Play");
    row("pushButton_OpenFile_mp4", "QPushButton", "widget_12", "OpenFile (mp4)");
    row("startButton", "QPushButton", "widget_12", "Start");
    row("label_fit", "QLabel", "widget_12", "Fit");
    row("comboBox_fit", "QComboBox", "widget_12");
}

void FormTest::widgetTree()
{
    QFETCH(QString, cls);
    QFETCH(QString, text);
    QFETCH(QString, placeholder);
    const QString name = QString::fromLatin1(QTest::currentDataTag());

    QWidget *w = find(name);
    // Stops the row here when the widget is missing, since the following lines dereference the
    // pointer.
    QVERIFY2(w, qPrintable(name));
    // className() names the most derived class that has Q_OBJECT, so swapping a control for such a
    // subclass fails here even though qobject_cast would accept it.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), cls);
    QCOMPARE(textOf(w), text);
    // A widget without this property gives an empty string, which is what the rows without a
    // placeholder expect.
    QCOMPARE(w->property("placeholderText").toString(), placeholder);
    // Nothing in the form has a tool tip.
    QCOMPARE(w->toolTip(), QString());
}

void FormTest::controlsFitWithoutOverlap_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("designed") << QSize(1002, 554);
    QTest::newRow("smallest") << QSize(0, 0); // the layout's own minimum
    QTest::newRow("large") << QSize(1600, 1000);
}

// Every control the operator uses is shown whole, inside the window and clear of the others, with
// room for its text; the title bar keeps its height and its buttons at the top right.
void FormTest::controlsFitWithoutOverlap()
{
    QFETCH(QSize, size);
    m_window->show();
    // Geometry is read only after the window is exposed, when the style and the layout have been
    // applied.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // expandedTo() takes the larger value on each axis, so (0, 0) becomes the layout's minimum and
    // a requested size below that minimum is raised to it.
    m_window->resize(size.expandedTo(m_window->minimumSizeHint()));
    // Handles the pending resize and layout events, so that the rectangles read below belong to
    // the new size.
    QCoreApplication::processEvents();
    const QRect window = m_window->rect();

    QList<QWidget *> controls;
    for (QWidget *w : m_window->findChildren<QWidget *>()) {
        // A label counts only when it shows text, so empty ones such as the preview area are left
        // out of the size and overlap checks.
        const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) ||
                             qobject_cast<QComboBox *>(w) || qobject_cast<QAbstractSpinBox *>(w) ||
                             (qobject_cast<QLabel *>(w) && !textOf(w).trimmed().isEmpty());
        // Line edits inside spin boxes and combo boxes belong to them.
        if (control && w->isVisibleTo(m_window) && !qobject_cast<QAbstractSpinBox *>(w->parentWidget()) &&
            !qobject_cast<QComboBox *>(w->parentWidget()))
            controls << w;
    }
    // Keeps the loops below from passing on an empty or nearly empty list if the filter stops
    // matching.
    QVERIFY(controls.size() > 25);
    for (QWidget *w : controls) {
        const QRect r = rectOf(w);
        QVERIFY2(window.contains(r), qPrintable(w->objectName()));
        QVERIFY2(!r.isEmpty(), qPrintable(w->objectName()));
        // Room for a line of text in fields and captioned controls; icon buttons only need their size.
        const QString text = textOf(w).trimmed();
        // A field is checked even when it is empty, because text will be typed into it; only a
        // button without a caption is exempt.
        if (!text.isEmpty() || !qobject_cast<QAbstractButton *>(w))
            QVERIFY2(r.height() >= w->fontMetrics().height(), qPrintable(w->objectName()));
        // Line edits are left out because they scroll text that is wider than the field.
        if (!text.isEmpty() && !qobject_cast<QLineEdit *>(w))
            QVERIFY2(r.width() >= w->fontMetrics().horizontalAdvance(text), qPrintable(w->objectName()));
    }
    // j starts after i, so each pair is compared once and no control with itself: 30 controls make
    // 435 pairs.
    for (int i = 0; i < controls.size(); ++i)
        for (int j = i + 1; j < controls.size(); ++j)
            QVERIFY2(
                !rectOf(controls[i]).intersects(rectOf(controls[j])),
                qPrintable(controls[i]->objectName() + QLatin1String(" / ") + controls[j]->objectName()));

    QCOMPARE(m_ui.widget_title->height(), 30);
    // QRect's right edge is left + width - 1, so in a window 1002 wide both sides of this
    // comparison are 1001.
    QCOMPARE(rectOf(m_ui.pushButton_close).topRight().x(), window.right());
    QCOMPARE(rectOf(m_ui.pushButton_close).top(), 0);
    // The strict comparisons fix the order minimize, maximize, close from left to right, with no
    // shared column.
    QVERIFY(rectOf(m_ui.pushButton_minimize).right() < rectOf(m_ui.pushButton_maxsize).left());
    QVERIFY(rectOf(m_ui.pushButton_maxsize).right() < rectOf(m_ui.pushButton_close).left());
    // The preview keeps its least size and takes what the window gains, up to its greatest.
    const QSize preview = m_ui.widget_28->size();
    // Both bounds are inclusive: the preview may be exactly 450 by 500 or 900 by 1000.
    QVERIFY(preview.width() >= 450 && preview.height() >= 500);
    QVERIFY(preview.width() <= 900 && preview.height() <= 1000);
    // Tests the requested size, not the resulting one, so only the 1600-wide row demands that the
    // preview has grown.
    if (size.width() > 1002)
        QVERIFY(preview.width() > 450);
}

// Each value's label sits just left of its field, on the same line.
void FormTest::labelsSitBesideTheirFields()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // A layout does not place a hidden widget, so the calibration row is shown first to give its
    // label and box real positions.
    m_ui.widget_39->show();
    QCoreApplication::processEvents();
    // The gamma radio button takes the label's role for its field. label_8 is the one entry whose
    // label belongs above the field, and the loop handles it separately.
    const std::pair<QWidget *, QWidget *> pairs[] = {{m_ui.vddlabel, m_ui.lineEdit_vdd},
                                                     {m_ui.vsslabel, m_ui.lineEdit_vss},
                                                     {m_ui.Vonlabel, m_ui.lineEdit_von},
                                                     {m_ui.vofflabel, m_ui.lineEdit_voff},
                                                     {m_ui.grayvlrlabel, m_ui.lineEdit_grvh},
                                                     {m_ui.grayvhrlabel, m_ui.lineEdit_grvl},
                                                     {m_ui.label_11, m_ui.lineEdit_fps},
                                                     {m_ui.vofflabel_2, m_ui.doubleSpinBox_calib},
                                                     {m_ui.radioButton_gamma, m_ui.lineEdit_gamma},
                                                     {m_ui.label_fit, m_ui.comboBox_fit},
                                                     {m_ui.label_8, m_ui.devicecomboBox}};
    for (const auto &[label, field] : pairs) {
        const QRect l = rectOf(label);
        const QRect f = rectOf(field);
        const QString names = label->objectName() + QLatin1String(" / ") + field->objectName();
        if (label == m_ui.label_8) { // the section header is above its list
            QVERIFY2(l.bottom() < f.top(), qPrintable(names));
            continue;
        }
        // Strict, so the label's last column lies before the field's first one.
        QVERIFY2(l.right() < f.left(), qPrintable(names));
        // The vertical ranges must overlap, but need not be equal. A label at 100 to 119 beside a
        // field at 95 to 124 passes; with the field at 130 to 150 it fails, because 130 is not
        // below 119.
        QVERIFY2(l.top() < f.bottom() && f.top() < l.bottom(), qPrintable(names));
        // Nothing of another value lies between them.
        for (const auto &[otherLabel, otherField] : pairs) {
            // The pair's own field is skipped, and so is the device list, which stands under its
            // header in another section.
            if (otherField == field || otherLabel == m_ui.label_8)
                continue;
            // The gap at the label's height, without either widget: a label ending at column 99
            // and a field starting at 110 give columns 100 to 109.
            const QRect between(QPoint(l.right() + 1, l.top()), QPoint(f.left() - 1, l.bottom()));
            QVERIFY2(!rectOf(otherField).intersects(between), qPrintable(names));
        }
    }
}

// Hiding a row (the locked calibration row, the unused gamma row) hides every control of it.
void FormTest::rowsHideTheirControls()
{
    // isVisible() is true only when all ancestors are visible too, so the window must be shown
    // before the rows are toggled.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    const std::pair<QWidget *, QList<QWidget *>> rows[] = {
        {m_ui.widget_39, {m_ui.vofflabel_2, m_ui.doubleSpinBox_calib}},
        {m_ui.gamma, {m_ui.radioButton_gamma, m_ui.lineEdit_gamma, m_ui.pushButton_4}},
    };
    for (const auto &[row, controls] : rows) {
        // Shown explicitly, so the check after hide() sees a real change even for a row that
        // starts out hidden.
        row->show();
        for (QWidget *c : controls)
            QVERIFY2(c->isVisible(), qPrintable(c->objectName()));
        // Only the row itself is hidden. Its controls follow because they are its descendants, so
        // a control moved to another parent fails the check below.
        row->hide();
        for (QWidget *c : controls)
            QVERIFY2(!c->isVisible(), qPrintable(c->objectName()));
    }
}

void FormTest::windowProperties()
{
    QCOMPARE(m_window->objectName(), QStringLiteral("Kelvane"));
    // The window has not been shown yet, so this is the size that setupUi() gave it.
    QCOMPARE(m_window->size(), QSize(1002, 554));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Vexora"));
    QCOMPARE(m_window->styleSheet(), QStringLiteral("font-family: 'Arial';"));
    QCOMPARE(m_window->centralWidget(), m_ui.centralwidget);
}

void FormTest::keepsExistingObjectName()
{
    // Needs a window of its own, because the fixture's window has already been through setupUi()
    // without a name.
    QMainWindow named;
    named.setObjectName(QStringLiteral("mainWindow"));
    Ui::Kelvane ui;
    // setupUi() must leave a name set beforehand alone; the fixture's window, which had none, gets
    // "Kelvane".
    ui.setupUi(&named);
    QCOMPARE(named.objectName(), QStringLiteral("mainWindow"));
}

void FormTest::everyTextIsTranslatedWithTheWindowContext()
{
    MarkingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    // Installing a translator only sends a language change event, which a plain QMainWindow does
    // not turn into new form texts, so retranslateUi() is called directly.
    m_ui.retranslateUi(m_window);
    // Removed before the checks, because a failed check returns from the function at once. The
    // texts already set keep their "tr:" mark.
    QCoreApplication::removeTranslator(&translator);

    // Qt asks for a few texts of its own under its class names.
    QSet<QString> ours = translator.contexts;
    ours.removeIf([](const QString &context) { return context.startsWith(QLatin1Char('Q')); });
    // Comparing whole sets catches a text looked up under another context, and also the case where
    // no form text was looked up at all.
    QCOMPARE(ours, QSet<QString>{QStringLiteral("Kelvane")});
    QCOMPARE(m_window->windowTitle(), QStringLiteral("tr:Vexora"));
    const auto widgets = m_window->findChildren<QWidget *>();
    int texts = 0;
    for (QWidget *w : widgets) {
        // Both strings are taken from each widget; an empty one has nothing to translate and is
        // skipped.
        for (const QString &value : {textOf(w), w->property("placeholderText").toString()}) {
            if (value.isEmpty())
                continue;
            ++texts;
            // A text set directly, without a translation call, lacks the prefix and fails with the
            // widget's name and the text itself.
            QVERIFY2(value.startsWith(QLatin1String("tr:")),
                     qPrintable(w->objectName() + QLatin1Char(' ') + value));
        }
    }
    // Without a least count, the loop would also pass if no texts were found.
    QVERIFY(texts > 20);
}

void FormTest::fontsAndControlProperties()
{
    for (QLabel *label : {m_ui.label_13, m_ui.label_8, m_ui.label_10, m_ui.label_9, m_ui.label_12})
        QCOMPARE(label->font().family(), QStringLiteral("Arial"));
    QCOMPARE(m_ui.label_8->font().weight(), QFont::Normal);
    QCOMPARE(m_ui.label_13->margin(), 5);

    QDoubleSpinBox *calib = m_ui.doubleSpinBox_calib;
    QCOMPARE(calib->buttonSymbols(), QAbstractSpinBox::NoButtons);
    QCOMPARE(calib->maximum(), 1.0);
    QCOMPARE(calib->minimum(), 0.0);
    // The box rounds to this many decimals, so setting 0.256 stores 0.26.
    QCOMPARE(calib->decimals(), 2);
    // The box may stretch along its row but keeps the height of its size hint.
    QCOMPARE(calib->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(calib->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    // No other widget sets a size policy of its own.
    QCOMPARE(m_ui.lineEdit_vdd->sizePolicy(), QLineEdit().sizePolicy());
}

void FormTest::styleSheetImagesExist()
{
    // Captures the path inside url(...), quoted or not. The path runs up to a quote or closing
    // bracket, so a name with a space, such as "Shut down-1.png", is captured whole.
    static const QRegularExpression url(QStringLiteral(R"re(url\(\s*"?([^")]+)"?\s*\))re"));
    QSet<QString> seen;
    // Covers the window's descendants but not the window itself, whose own sheet
    // windowProperties() pins to a font rule.
    const auto widgets = m_window->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        auto it = url.globalMatch(w->styleSheet());
        // One style sheet can name several images, for example one for each state of a button, so
        // every match is followed.
        while (it.hasNext()) {
            const QString path = it.next().captured(1);
            // Checked first, because the mid() call below assumes this prefix: it turns
            // ":/Image/image_resource/logo.ico" into "logo.ico".
            QVERIFY2(path.startsWith(kImages), qPrintable(w->objectName() + QLatin1String(": ") + path));
            // Loading the image proves that the resource exists and can be decoded, where the
            // style sheet would just draw nothing.
            QVERIFY2(!QImage(path).isNull(), qPrintable(w->objectName() + QLatin1String(": ") + path));
            seen.insert(path.mid(kImages.size()));
        }
    }
    const QSet<QString> expected{QStringLiteral("logo.ico"),
                                 QStringLiteral("Minimize-1.png"),
                                 QStringLiteral("Maximize-1.png"),
                                 QStringLiteral("Shut down-1.png"),
                                 QStringLiteral("wenhao.png"),
                                 QStringLiteral("wenhao_press.png"),
                                 QStringLiteral("down_arrow.png"),
                                 QStringLiteral("checkbox.png"),
                                 QStringLiteral("checkbox-checked.png")};
    // The match is exact in both directions: an image added to a style sheet fails here just as a
    // dropped one does, so the list above must change with the form.
    QCOMPARE(seen, expected);
}

void FormTest::resourceImages_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("logo") << "logo.ico" << QSize(256, 256) << QByteArray("ico");
    // Maximize-3.png is checked here although styleSheetImagesExist() does not expect it in any
    // sheet of the newly built form.
    for (const char *name : {"Minimize-1.png", "Maximize-1.png", "Maximize-3.png", "Shut down-1.png",
                             "wenhao.png", "wenhao_press.png", "checkbox.png", "checkbox-checked.png"})
        QTest::newRow(name) << name << QSize(128, 128) << QByteArray("png");
    QTest::newRow("down_arrow") << "down_arrow.png" << QSize(16, 16) << QByteArray("png");
}

void FormTest::resourceImages()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(QByteArray, format);
    QImageReader reader(kImages + name);
    // No format is set on the reader, so it is detected from the data: a PNG stored under an .ico
    // name would report "png".
    QCOMPARE(reader.format(), format);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), size);
    // Transparency lets the background of a button or title bar show around the drawing.
    QVERIFY(image.hasAlphaChannel());
    // Only the icon's stored form is checked. Zlib data can be read by a Qt built without
    // Zstandard support.
    if (format == "ico")
        QCOMPARE(QResource(kImages + name).compressionAlgorithm(), QResource::ZlibCompression);
}

// The theme as the operator sees it, measured over whole areas rather than at single pixels: the
// gold title bar and section headers, the light frame around the window, white value boxes, and a
// disabled action button that looks unlike an enabled one.
void FormTest::themeColours()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    const QColor gold(0x89, 0x68, 0x27);
    const QColor frame(0xDD, 0xDD, 0xDD);

    // Comparing name() reduces both colours to "#rrggbb", so alpha plays no part and a failure
    // prints readable values. Text and icons cover less of the bar than its background does, so
    // they do not sway the result.
    QCOMPARE(dominantColour(m_ui.widget_title->grab().toImage()).name(), gold.name());
    // The casts give both entries the same type, without which the braced list could not be
    // deduced.
    for (QWidget *header : {static_cast<QWidget *>(m_ui.label_8), static_cast<QWidget *>(m_ui.widget_16)})
        QCOMPARE(dominantColour(header->grab().toImage()).name(), gold.name());
    QCOMPARE(dominantColour(m_ui.lineEdit_vdd->grab().toImage()).name(), QColor(Qt::white).name());

    // The outer edge of the window is the frame colour all round the title bar and the body.
    const QImage title = m_ui.widget_title->grab().toImage();
    const QImage body = m_ui.widget_3->grab().toImage();
    // The last 90 columns of the top row are left out, because the close button reaches the
    // window's top right corner and covers the frame there. For a bar 1002 wide this checks
    // columns 0 to 911.
    QCOMPARE(edgeColours(title.copy(0, 0, title.width() - 90, 1)), QSet<QRgb>{frame.rgb()});
    QCOMPARE(edgeColours(title.copy(0, 0, 1, title.height())), QSet<QRgb>{frame.rgb()});
    QCOMPARE(edgeColours(body.copy(0, 0, 1, body.height())), QSet<QRgb>{frame.rgb()});
    // Rows count from 0, so height - 1 is the bottom one.
    QCOMPARE(edgeColours(body.copy(0, body.height() - 1, body.width(), 1)), QSet<QRgb>{frame.rgb()});

    // Taken before the button is disabled, since the second grab below paints it in its new state.
    const QColor enabled = dominantColour(m_ui.sendButton->grab().toImage());
    m_ui.sendButton->setEnabled(false);
    const QColor disabled = dominantColour(m_ui.sendButton->grab().toImage());
    QCOMPARE(disabled.name(), QColor(0x99, 0x99, 0x99).name());
    // Fails if the enabled button is ever given the same grey, which the comparison with the fixed
    // colour alone would not notice.
    QVERIFY(disabled != enabled);
}

// QTEST_MAIN creates the application object before the test runs; widgets cannot be built without
// a QApplication.
QTEST_MAIN(FormTest)
#include "tst_ui_form.moc"
