#include "field_guard.h"

#include "input_rules.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>

namespace {

// The form's own look for fields comes from their parents; these only add to it for a while.
const char *const kFlashSheet = "QLineEdit, QLineEdit:hover, QLineEdit:focus, QLineEdit:focus:hover "
                                "{ border: 1px solid #D32F2F; background-color: #FDECEC; }";
const char *const kUnsentSheet = "QLineEdit, QLineEdit:hover, QLineEdit:focus, QLineEdit:focus:hover "
                                 "{ background-color: #FFF4CC; font-style: italic; }";
const char *const kRefused = "%1: \"%2\" is not %3";
constexpr int kShownChars = 24;

// The text as it would be after `key`, or a null text when the key does not edit it.
QString afterKey(const QLineEdit *field, const QKeyEvent *key)
{
    QString text = field->text();
    int from = field->cursorPosition();
    int length = 0;
    if (field->hasSelectedText()) {
        from = field->selectionStart();
        length = int(field->selectedText().size());
    }
    if (key->matches(QKeySequence::Paste))
        return text.replace(from, length, QApplication::clipboard()->text());
    if (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete) {
        if (length == 0) {
            if (key->key() == Qt::Key_Backspace && from > 0)
                return text.remove(from - 1, 1);
            return text.remove(from, 1);
        }
        return text.remove(from, length);
    }
    const QString typed = key->text();
    if (typed.isEmpty() || !typed.at(0).isPrint())
        return QString();
    return text.replace(from, length, typed);
}

} // namespace

FieldGuard::FieldGuard(QLineEdit *field, QString name, const InputRules::Rule &rule)
    : QObject(field), m_field(field), m_name(std::move(name)), m_rule(rule)
{
    m_flash.setSingleShot(true);
    m_flash.setInterval(kFlash);
    connect(&m_flash, &QTimer::timeout, this, &FieldGuard::restyle);
    connect(field, &QLineEdit::inputRejected, this, &FieldGuard::rejected);
    field->installEventFilter(this);
}

QString FieldGuard::refusal(const QString &text) const
{
    const QString shown = text.size() > kShownChars ? text.left(kShownChars) + QChar(0x2026) : text;
    return QString::fromLatin1(kRefused).arg(m_name, shown, QString::fromLatin1(m_rule.words));
}

void FieldGuard::setUnsent(bool unsent)
{
    if (m_unsent == unsent)
        return;
    m_unsent = unsent;
    restyle();
}

bool FieldGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress)
        m_proposed = afterKey(m_field, static_cast<QKeyEvent *>(event));
    return QObject::eventFilter(watched, event);
}

void FieldGuard::rejected()
{
    // A refusal without a key seen (a drop, a paste from the menu) still names the field and range.
    const QString text = m_proposed.isNull() ? m_field->text() : m_proposed;
    m_proposed = QString();
    m_flash.start();
    restyle();
    emit refused(refusal(text));
}

void FieldGuard::restyle()
{
    const char *sheet = m_flash.isActive() ? kFlashSheet : m_unsent ? kUnsentSheet : "";
    m_field->setStyleSheet(QString::fromLatin1(sheet));
}
