/*
 * Shows the state of the board, the panel, the stream and the log in one row of labels. setState()
 * rewrites them from a complete snapshot, while a notice takes its own way through showNotice()
 * and leaves when its timer ends. The board's color comes from the style sheet, chosen by a
 * property set on the label. Whether a label is hidden also serves as state: notice() and text()
 * read it to decide what counts as shown.
 */
#include "status_line.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStringList>
#include <QStyle>

namespace {

// The window's palette: the gold-brown of its borders and buttons, and its light gray rules.
const char *const kSheet = "StatusLine { background-color: #F7F4EC; border-top: 1px solid #DDDDDD; }\n"
                           "QLabel { font-size: 12px; color: #444444; }\n"
                           "QLabel#statusBoard[board=\"open\"] { color: #2E6B2E; font-weight: bold; }\n"
                           "QLabel#statusBoard[board=\"lost\"], QLabel#statusBoard[board=\"timedout\"] "
                           "{ color: #B3261E; font-weight: bold; }\n"
                           "QLabel#statusBoard[board=\"closed\"] { color: #896827; }\n"
                           "QLabel#statusLog { color: #B3261E; }\n"
                           "QLabel#statusNotice { color: #B3261E; font-weight: bold; }";

constexpr int kSideMargin = 8;
constexpr int kPartSpacing = 18;

// Closed leaves the switch and shares the last return with any value outside the enum. It shows no
// serial, unlike the other three.
QString boardText(const StatusLine::State &s)
{
    switch (s.board) {
    case StatusLine::Board::Open:
        return QStringLiteral("Board: open %1").arg(s.serial);
    case StatusLine::Board::Lost:
        return QStringLiteral("Board: lost %1").arg(s.serial);
    case StatusLine::Board::TimedOut:
        return QStringLiteral("Board: closed %1 after a write time-out").arg(s.serial);
    case StatusLine::Board::Closed:
        break;
    }
    return QStringLiteral("Board: closed");
}

// These words must match the [board="..."] selectors in kSheet; one without a selector would get
// just the plain QLabel look.
const char *boardProperty(StatusLine::Board board)
{
    switch (board) {
    case StatusLine::Board::Open:
        return "open";
    case StatusLine::Board::Lost:
        return "lost";
    case StatusLine::Board::TimedOut:
        return "timedout";
    case StatusLine::Board::Closed:
        break;
    }
    return "closed";
}

// Gives only the start of the text; setState() appends the content and the checksum.
QString panelText(StatusLine::Panel panel)
{
    switch (panel) {
    case StatusLine::Panel::Pattern:
        return QStringLiteral("Panel: pattern");
    case StatusLine::Panel::Picture:
        return QStringLiteral("Panel: picture");
    case StatusLine::Panel::Video:
        return QStringLiteral("Panel: video");
    case StatusLine::Panel::Idle:
        break;
    }
    return QStringLiteral("Panel: idle");
}

// Plain text keeps Qt from taking a content name or message with tags in it for rich text.
QLabel *part(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// The labels are made in the initializers with this frame as parent, which works because the
// QFrame base is constructed before them.
StatusLine::StatusLine(QWidget *parent)
    : QFrame(parent), m_board(part(this, "statusBoard")), m_panel(part(this, "statusPanel")),
      m_stream(part(this, "statusStream")), m_lut(part(this, "statusLut")), m_log(part(this, "statusLog")),
      m_notice(part(this, "statusNotice"))
{
    setObjectName(QStringLiteral("statusLine"));
    setFixedHeight(kHeight);
    setStyleSheet(QString::fromLatin1(kSheet));
    // A long log problem is cut, never widens the window past its minimum.
    m_log->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_log->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(kSideMargin, 0, kSideMargin, 0);
    layout->setSpacing(kPartSpacing);
    layout->addWidget(m_board);
    layout->addWidget(m_panel);
    layout->addWidget(m_stream);
    layout->addWidget(m_lut);
    layout->addWidget(m_notice);
    layout->addWidget(m_log, 1);
    // A long notice is cut like the log problem; its whole text is its tool tip.
    m_notice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Must follow addWidget(), as the layout looks the label up among its items. With 2 against
    // the log's 1, a visible notice gets about two thirds of the spare width.
    layout->setStretchFactor(m_notice, 2);
    // Hidden explicitly, so that notice() and text() report none before the first showNotice().
    m_notice->hide();
    m_noticeTimer.setSingleShot(true);
    connect(&m_noticeTimer, &QTimer::timeout, m_notice, &QLabel::hide);
    // Fills the labels from a default State, so the row has its text before the first real update.
    setState(State{});
}

// A new notice replaces the old one and restarts the single timer: with 5 s each, one shown at 0 s
// and another at 3 s, the label goes at 8 s.
void StatusLine::showNotice(const QString &text, std::chrono::milliseconds shownFor)
{
    m_notice->setText(text);
    m_notice->setToolTip(text);
    m_notice->show();
    m_noticeTimer.start(shownFor);
}

QString StatusLine::notice() const
{
    // The label keeps its old text after hiding, so that has to be checked first. isHidden() tells
    // an explicit hide and, unlike isVisible(), does not depend on the window being on screen.
    return m_notice->isHidden() ? QString() : m_notice->text();
}

// Takes a full snapshot: a field left at its default clears what was shown before. The notice is
// not touched, so frequent updates do not cut it short.
void StatusLine::setState(const State &s)
{
    m_board->setText(boardText(s));
    const char *board = boardProperty(s.board);
    // Qt does not apply property selectors again when a property changes, hence the unpolish and
    // polish. The comparison spares that work while the board stays the same; an unset property
    // reads as empty, so the first call goes through.
    if (m_board->property("board").toString() != QLatin1String(board)) {
        m_board->setProperty("board", QLatin1String(board));
        m_board->style()->unpolish(m_board);
        m_board->style()->polish(m_board);
    }
    QString panel = panelText(s.panel);
    if (s.panel != Panel::Idle && !s.content.isEmpty())
        panel += QLatin1Char(' ') + s.content;
    // Tests whether a checksum is there, not its value, so 0 is shown too. It is padded to eight
    // hex digits: 0x1a2b gives ", crc32 00001a2b".
    if (s.panel != Panel::Idle && s.crc32)
        panel += QStringLiteral(", crc32 %1").arg(*s.crc32, 8, 16, QLatin1Char('0'));
    m_panel->setText(panel);
    // While nothing streams the label keeps its last text, but hidden, and text() skips it.
    m_stream->setVisible(s.streaming);
    if (s.streaming) {
        QString stream = s.rateNote.isEmpty() ? QString() : s.rateNote + QStringLiteral(", ");
        stream += QStringLiteral("%1 fps delivered, %2 frames sent, %3 failed writes")
                      .arg(s.framesPerSecond, 0, 'f', 1)
                      .arg(s.framesSent)
                      .arg(s.failedWrites);
        if (s.decoderThreads > 0)
            stream += s.decoderThreads == 1 ? QStringLiteral(", 1 decoder thread")
                                            : QStringLiteral(", %1 decoder threads").arg(s.decoderThreads);
        // The starting count is added only when it differs: 2 threads now and 4 at opening give ",
        // 2 decoder threads (4 at the start)".
        if (s.decoderThreadsAtOpen > 0 && s.decoderThreads != s.decoderThreadsAtOpen)
            stream += QStringLiteral(" (%1 at the start)").arg(s.decoderThreadsAtOpen);
        m_stream->setText(stream);
    }
    m_lut->setVisible(!s.lut.isEmpty());
    m_lut->setText(QStringLiteral("LUT: ") + s.lut);
    // This label is never hidden: an empty text shows nothing, while the label still takes up the
    // spare width. The tool tip holds the whole message when the row cuts it.
    m_log->setText(s.logProblem);
    m_log->setToolTip(s.logProblem);
}

// Joins what the row shows, in layout order. Board and panel always have text; the stream, LUT and
// notice count unless hidden, the log unless empty. A closed board with an idle panel and nothing
// else gives "Board: closed | Panel: idle".
QString StatusLine::text() const
{
    QStringList parts{m_board->text(), m_panel->text()};
    if (!m_stream->isHidden())
        parts << m_stream->text();
    if (!m_lut->isHidden())
        parts << m_lut->text();
    if (!m_notice->isHidden())
        parts << m_notice->text();
    if (!m_log->text().isEmpty())
        parts << m_log->text();
    return parts.join(QStringLiteral(" | "));
}
