// The main window form built on a plain QMainWindow: tree, texts, sizes, layouts, looks and images.
#include "ui_kelvane.h"

#include <QBoxLayout>
#include <QGridLayout>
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
const QString kImages = QStringLiteral(":/Image/image_resource/");

// Marks every text it is asked for, so a text that bypasses translation shows up unmarked.
class MarkingTranslator : public QTranslator
{
  public:
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        contexts.insert(QString::fromLatin1(context));
        return QStringLiteral("tr:") + QString::fromUtf8(sourceText);
    }
    bool isEmpty() const override { return false; }
    mutable QSet<QString> contexts;
};

// Labels, buttons and line edits; a spin box's text is its value, not a form text.
QString textOf(const QWidget *w)
{
    return w->inherits("QAbstractSpinBox") ? QString() : w->property("text").toString();
}

} // namespace

class FormTest : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void widgetTree_data();
    void widgetTree();
    void sizes_data();
    void sizes();
    void layouts_data();
    void layouts();
    void gridCells();
    void windowProperties();
    void keepsExistingObjectName();
    void everyTextIsTranslatedWithTheWindowContext();
    void fontsAndControlProperties();
    void styleSheetImagesExist();
    void resourceImages_data();
    void resourceImages();
    void themeColoursAtInitialSize_data();
    void themeColoursAtInitialSize();

  private:
    template <typename T = QWidget> T *find(const QString &name) const
    {
        if (name == QLatin1String("Kelvane"))
            return qobject_cast<T *>(m_window);
        return m_window->findChild<T *>(name);
    }

    QMainWindow *m_window = nullptr;
    Ui::Kelvane m_ui;
};

void FormTest::init()
{
    m_window = new QMainWindow;
    m_ui.setupUi(m_window);
}

void FormTest::cleanup()
{
    delete m_window;
    m_window = nullptr;
}

void FormTest::widgetTree_data()
{
    QTest::addColumn<QString>("cls");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("placeholder");

    auto row = [](const char *name, const char *cls, const char *parent, const char *text = "",
                  const char *placeholder = "") {
        QTest::newRow(name) << cls << parent << QString::fromUtf8(text) << QString::fromUtf8(placeholder);
    };
    row("centralwidget", "QWidget", "Kelvane");
    row("widget_title", "QWidget", "centralwidget");
    row("widget_20", "QWidget", "widget_title");
    row("label", "QLabel", "widget_20");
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
    QFETCH(QString, parent);
    QFETCH(QString, text);
    QFETCH(QString, placeholder);
    const QString name = QString::fromLatin1(QTest::currentDataTag());

    QWidget *w = find(name);
    QVERIFY2(w, qPrintable(name));
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), cls);
    QVERIFY(w->parentWidget());
    QCOMPARE(w->parentWidget()->objectName(), parent);
    QCOMPARE(textOf(w), text);
    QCOMPARE(w->property("placeholderText").toString(), placeholder);
    // Nothing in the form has a tool tip.
    QCOMPARE(w->toolTip(), QString());
}

void FormTest::sizes_data()
{
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QSize>("maximum");

    auto row = [](const char *name, QSize min, QSize max) { QTest::newRow(name) << min << max; };
    row("Kelvane", {0, 0}, {kMax, kMax});
    row("centralwidget", {1000, 0}, {kMax, kMax});
    row("widget_title", {0, 30}, {kMax, 30});
    row("widget_20", {0, 30}, {kMax, kMax});
    row("label", {0, 0}, {16, 16});
    row("widget_50", {30, 0}, {60, kMax});
    row("widget_titlebutton", {90, 30}, {90, 30});
    for (const char *name : {"widget_21", "pushButton_minimize", "widget_22", "pushButton_maxsize",
                             "widget_23", "pushButton_close"})
        row(name, {30, 30}, {30, 30});
    row("widget_3", {500, 0}, {kMax, kMax});
    row("widget_28", {450, 500}, {900, 1000});
    row("videoShowlabel", {0, 0}, {kMax, kMax});
    row("widget_14", {0, 0}, {kMax, 81});
    row("label_8", {0, 0}, {kMax, 28});
    row("devicecomboBox", {120, 24}, {kMax, kMax});
    row("widget_19", {0, 0}, {kMax, 320});
    row("label_10", {0, 24}, {kMax, 26});
    row("pushButton_voltagedescription", {0, 0}, {14, 14});
    row("widget_17", {0, 0}, {20, kMax});
    row("gamma", {0, 32}, {kMax, 32});
    row("pushButton_4", {0, 0}, {16, 16});
    for (const char *name : {"widget_35", "widget_43", "widget_36", "widget_42", "widget_37", "widget_32",
                             "widget_38", "widget_39"})
        row(name, {0, 0}, {kMax, 32});
    for (const char *name :
         {"vddlabel", "grayvlrlabel", "vsslabel", "grayvhrlabel", "Vonlabel", "vofflabel", "vofflabel_2"})
        row(name, {50, 0}, {kMax, kMax});
    row("label_11", {50, 0}, {30, kMax});
    row("sendButton", {0, 24}, {162, kMax});
    row("label_9", {0, 0}, {kMax, 28});
    row("label_12", {0, 0}, {kMax, 28});
    for (const char *name : {"openButton", "pushButton_brightness", "pushButton_chessboard",
                             "pushButton_OpenFile_jpg", "pushButton_OpenFile_mp4", "startButton"})
        row(name, {0, 24}, {kMax, kMax});
}

void FormTest::sizes()
{
    QFETCH(QSize, minimum);
    QFETCH(QSize, maximum);
    QWidget *w = find(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(w);
    QCOMPARE(w->minimumSize(), minimum);
    QCOMPARE(w->maximumSize(), maximum);
}

void FormTest::layouts_data()
{
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("cls");
    QTest::addColumn<int>("spacing");        // -1: the style's value, not checked
    QTest::addColumn<QList<int>>("margins"); // left, top, right, bottom; -1: the style's value
    QTest::addColumn<QList<int>>("stretch"); // box layouts only; empty: all 0

    auto row = [](const char *name, const char *owner, const char *cls, int spacing, QList<int> margins,
                  QList<int> stretch = {}) {
        QTest::newRow(name) << owner << cls << spacing << margins << stretch;
    };
    row("verticalLayout", "centralwidget", "QVBoxLayout", 0, {0, 0, 0, 0});
    row("horizontalLayout_8", "widget_title", "QHBoxLayout", -1, {4, 0, 0, 0});
    row("horizontalLayout_19", "widget_20", "QHBoxLayout", 0, {6, 0, 0, 0});
    row("horizontalLayout_31", "widget_50", "QHBoxLayout", -1, {2, 2, 2, 2});
    row("horizontalLayout_4", "widget_titlebutton", "QHBoxLayout", 0, {0, 0, 0, 0}, {0, 0, 1});
    row("horizontalLayout_16", "widget_21", "QHBoxLayout", 0, {0, 0, 0, 0});
    row("horizontalLayout_17", "widget_22", "QHBoxLayout", 0, {0, 0, 0, 0});
    row("horizontalLayout_18", "widget_23", "QHBoxLayout", 0, {0, 0, 0, 0});
    row("horizontalLayout_2", "widget_3", "QHBoxLayout", 2, {4, 4, 4, 4}, {1, 1});
    row("horizontalLayout_7", "widget_9", "QHBoxLayout", 4, {4, 4, 4, 4});
    row("horizontalLayout_9", "widget_28", "QHBoxLayout", -1, {-1, -1, -1, -1});
    row("verticalLayout_4", "widget", "QVBoxLayout", 9, {4, 4, 4, 4});
    row("verticalLayout_11", "widget_14", "QVBoxLayout", 0, {0, 0, 0, 0});
    row("horizontalLayout_10", "widget_25", "QHBoxLayout", 50, {20, 9, 20, 9}, {2, 1, 2});
    row("verticalLayout_13", "widget_19", "QVBoxLayout", 0, {0, 0, 0, 0});
    row("horizontalLayout_11", "widget_16", "QHBoxLayout", -1, {0, 0, 0, 0});
    row("verticalLayout_14", "widget_26", "QVBoxLayout", 0, {-1, 5, -1, 5});
    row("horizontalLayout", "gamma", "QHBoxLayout", -1, {-1, 2, -1, 2}, {1, 1, 1, 1});
    row("gridLayout", "widget_2", "QGridLayout", -1, {-1, -1, -1, -1});
    const char *boxes[][2] = {{"horizontalLayout_12", "widget_35"}, {"horizontalLayout_24", "widget_43"},
                              {"horizontalLayout_6", "widget_36"},  {"horizontalLayout_23", "widget_42"},
                              {"horizontalLayout_5", "widget_37"},  {"horizontalLayout_33", "widget_32"},
                              {"horizontalLayout_14", "widget_38"}, {"horizontalLayout_15", "widget_39"}};
    for (const auto &box : boxes)
        row(box[0], box[1], "QHBoxLayout", -1, {-1, 5, -1, 5});
    row("horizontalLayout_3", "widget_5", "QHBoxLayout", -1, {-1, 5, -1, 5});
    row("horizontalLayout_13", "widget_11", "QHBoxLayout", -1, {0, 0, 0, 0}, {1, 2});
    row("verticalLayout_12", "widget_15", "QVBoxLayout", 0, {0, 0, 0, 0});
    row("verticalLayout_2", "widget_24", "QVBoxLayout", -1, {-1, 0, -1, 0});
    row("verticalLayout_5", "widget_51", "QVBoxLayout", 0, {0, 0, 0, 0});
    row("gridLayout_2", "widget_12", "QGridLayout", -1, {9, 0, -1, 0});
    row("verticalLayout_6", "widget_13", "QVBoxLayout", -1, {-1, 0, -1, 0});
}

void FormTest::layouts()
{
    QFETCH(QString, owner);
    QFETCH(QString, cls);
    QFETCH(int, spacing);
    QFETCH(QList<int>, margins);
    QFETCH(QList<int>, stretch);
    const QString name = QString::fromLatin1(QTest::currentDataTag());

    QWidget *w = find(owner);
    QVERIFY(w);
    QLayout *layout = w->layout();
    QVERIFY(layout);
    QCOMPARE(layout->objectName(), name);
    QCOMPARE(QString::fromLatin1(layout->metaObject()->className()), cls);
    if (spacing >= 0)
        QCOMPARE(layout->spacing(), spacing);
    const QMargins m = layout->contentsMargins();
    const int actual[] = {m.left(), m.top(), m.right(), m.bottom()};
    for (int i = 0; i < 4; ++i) {
        if (margins[i] >= 0)
            QCOMPARE(actual[i], margins[i]);
    }
    if (auto *box = qobject_cast<QBoxLayout *>(layout)) {
        for (int i = 0; i < box->count(); ++i)
            QCOMPARE(box->stretch(i), i < stretch.size() ? stretch[i] : 0);
    }
}

void FormTest::gridCells()
{
    const struct
    {
        QGridLayout *grid;
        const char *name;
        int row, column;
    } cells[] = {
        {m_ui.gridLayout, "widget_35", 0, 0},
        {m_ui.gridLayout, "widget_43", 0, 1},
        {m_ui.gridLayout, "widget_36", 1, 0},
        {m_ui.gridLayout, "widget_42", 1, 1},
        {m_ui.gridLayout, "widget_37", 3, 0},
        {m_ui.gridLayout, "widget_32", 3, 1},
        {m_ui.gridLayout, "widget_38", 4, 0},
        {m_ui.gridLayout, "widget_39", 4, 1},
        {m_ui.gridLayout_2, "pushButton_OpenFile_jpg", 0, 1},
        {m_ui.gridLayout_2, "widget_13", 0, 2},
        {m_ui.gridLayout_2, "pushButton_OpenFile_mp4", 1, 1},
        {m_ui.gridLayout_2, "startButton", 1, 2},
        {m_ui.gridLayout_2, "label_fit", 2, 1},
        {m_ui.gridLayout_2, "comboBox_fit", 2, 2},
    };
    for (const auto &cell : cells) {
        QLayoutItem *item = cell.grid->itemAtPosition(cell.row, cell.column);
        QVERIFY2(item && item->widget(), cell.name);
        QCOMPARE(item->widget()->objectName(), QString::fromLatin1(cell.name));
    }
    // Row 2 of the value grid and column 0 of the display grid stay empty.
    QCOMPARE(m_ui.gridLayout->count(), 8);
    QCOMPARE(m_ui.gridLayout_2->count(), 6);
    for (int column = 0; column < 2; ++column)
        QVERIFY(!m_ui.gridLayout->itemAtPosition(2, column));
    QVERIFY(!m_ui.gridLayout_2->itemAtPosition(0, 0) && !m_ui.gridLayout_2->itemAtPosition(1, 0));
    QCOMPARE(m_ui.gridLayout_2->horizontalSpacing(), 9);
    QCOMPARE(m_ui.gridLayout_2->verticalSpacing(), 6);

    // The spacer between the device list and "OPEN".
    QSpacerItem *spacer = m_ui.horizontalSpacer;
    QVERIFY(spacer);
    QCOMPARE(m_ui.horizontalLayout_10->itemAt(1)->spacerItem(), spacer);
    QCOMPARE(spacer->sizeHint(), QSize(40, 20));
    QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
}

void FormTest::windowProperties()
{
    QCOMPARE(m_window->objectName(), QStringLiteral("Kelvane"));
    QCOMPARE(m_window->size(), QSize(1002, 554));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Vexora"));
    QCOMPARE(m_window->styleSheet(), QStringLiteral("font-family: 'Arial';"));
    QCOMPARE(m_window->centralWidget(), m_ui.centralwidget);
}

void FormTest::keepsExistingObjectName()
{
    QMainWindow named;
    named.setObjectName(QStringLiteral("mainWindow"));
    Ui::Kelvane ui;
    ui.setupUi(&named);
    QCOMPARE(named.objectName(), QStringLiteral("mainWindow"));
}

void FormTest::everyTextIsTranslatedWithTheWindowContext()
{
    MarkingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    m_ui.retranslateUi(m_window);
    QCoreApplication::removeTranslator(&translator);

    // Qt asks for a few texts of its own under its class names.
    QSet<QString> ours = translator.contexts;
    ours.removeIf([](const QString &context) { return context.startsWith(QLatin1Char('Q')); });
    QCOMPARE(ours, QSet<QString>{QStringLiteral("Kelvane")});
    QCOMPARE(m_window->windowTitle(), QStringLiteral("tr:Vexora"));
    const auto widgets = m_window->findChildren<QWidget *>();
    int texts = 0;
    for (QWidget *w : widgets) {
        for (const QString &value : {textOf(w), w->property("placeholderText").toString()}) {
            if (value.isEmpty())
                continue;
            ++texts;
            QVERIFY2(value.startsWith(QLatin1String("tr:")),
                     qPrintable(w->objectName() + QLatin1Char(' ') + value));
        }
    }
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
    QCOMPARE(calib->decimals(), 2);
    QCOMPARE(calib->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(calib->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    // No other widget sets a size policy of its own.
    QCOMPARE(m_ui.lineEdit_vdd->sizePolicy(), QLineEdit().sizePolicy());
}

void FormTest::styleSheetImagesExist()
{
    static const QRegularExpression url(QStringLiteral(R"re(url\(\s*"?([^")]+)"?\s*\))re"));
    QSet<QString> seen;
    const auto widgets = m_window->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        auto it = url.globalMatch(w->styleSheet());
        while (it.hasNext()) {
            const QString path = it.next().captured(1);
            QVERIFY2(path.startsWith(kImages), qPrintable(w->objectName() + QLatin1String(": ") + path));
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
    QCOMPARE(seen, expected);
}

void FormTest::resourceImages_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("logo") << "logo.ico" << QSize(256, 256) << QByteArray("ico");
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
    QCOMPARE(reader.format(), format);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), size);
    QVERIFY(image.hasAlphaChannel());
    if (format == "ico")
        QCOMPARE(QResource(kImages + name).compressionAlgorithm(), QResource::ZlibCompression);
}

void FormTest::themeColoursAtInitialSize_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QPoint>("at"); // negative coordinates count from the right or bottom
    QTest::addColumn<QColor>("colour");

    QTest::newRow("title bar") << "widget_title" << QPoint(400, 15) << QColor(0x89, 0x68, 0x27);
    QTest::newRow("title bar top frame") << "widget_title" << QPoint(400, 0) << QColor(0xDD, 0xDD, 0xDD);
    QTest::newRow("title bar left frame") << "widget_title" << QPoint(0, 15) << QColor(0xDD, 0xDD, 0xDD);
    QTest::newRow("body left frame") << "widget_3" << QPoint(0, 100) << QColor(0xDD, 0xDD, 0xDD);
    QTest::newRow("body bottom frame") << "widget_3" << QPoint(400, -1) << QColor(0xDD, 0xDD, 0xDD);
    QTest::newRow("USB header") << "label_8" << QPoint(-5, 14) << QColor(0x89, 0x68, 0x27);
    QTest::newRow("Setting header") << "widget_16" << QPoint(-30, 12) << QColor(0x89, 0x68, 0x27);
    QTest::newRow("value box") << "widget_35" << QPoint(-3, 16) << QColor(Qt::white);
    QTest::newRow("preview frame") << "widget_28" << QPoint(200, 0) << QColor(0x89, 0x68, 0x27);
    QTest::newRow("section body border") << "widget_25" << QPoint(0, 20) << QColor(0x89, 0x68, 0x27);
    QTest::newRow("disabled action button") << "sendButton" << QPoint(8, 12) << QColor(0x99, 0x99, 0x99);
}

void FormTest::themeColoursAtInitialSize()
{
    QFETCH(QString, widget);
    QFETCH(QPoint, at);
    QFETCH(QColor, colour);

    m_ui.sendButton->setEnabled(false);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // The layout fits the designed size: preview and body keep their minimum, the window its size.
    QCOMPARE(m_window->size(), QSize(1002, 554));
    QVERIFY(m_ui.widget_28->width() >= 450 && m_ui.widget_28->height() >= 500);
    QVERIFY(m_ui.widget_3->width() >= 500);

    QWidget *w = find(widget);
    QVERIFY(w);
    const QImage image = w->grab().toImage();
    const QPoint p(at.x() < 0 ? image.width() + at.x() : at.x(),
                   at.y() < 0 ? image.height() + at.y() : at.y());
    QCOMPARE(image.pixelColor(p).name(), colour.name());
}

QTEST_MAIN(FormTest)
#include "tst_ui_form.moc"
