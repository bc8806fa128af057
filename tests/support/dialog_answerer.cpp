/*
 * A timer polls for the active modal widget, records what it shows and then answers it. This works
 * while the test is blocked in a dialog's exec(), because the nested event loop still delivers
 * timer events. The answerer must therefore be constructed before the call that opens the dialog,
 * and destroying it ends the polling.
 */
#include "dialog_answerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>

#include <chrono>

namespace testsupport {

namespace {
constexpr std::chrono::milliseconds kPollInterval{10};
// Set on a dialog once answered: it may still be the active modal widget on the next poll.
const char *const kAnswered = "testsupportAnswered";
} // namespace

DialogAnswerer::DialogAnswerer(QMessageBox::StandardButton button, std::optional<QString> input)
    : m_button(button), m_input(std::move(input))
{
    connect(&m_poll, &QTimer::timeout, this, &DialogAnswerer::poll);
    m_poll.start(kPollInterval);
}

QStringList DialogAnswerer::texts() const
{
    QStringList out;
    for (const SeenDialog &d : seen)
        out << d.text;
    return out;
}

void DialogAnswerer::poll()
{
    QWidget *w = QApplication::activeModalWidget();
    // Without the mark, a box still closing would be recorded and answered twice.
    if (!w || w->property(kAnswered).toBool())
        return;
    if (auto *box = qobject_cast<QMessageBox *>(w)) {
        w->setProperty(kAnswered, true);
        // Recorded before the answer, since the dialog may be gone once it is closed.
        seen.append({QStringLiteral("box"), box->windowTitle(), box->text(), box->icon(),
                     box->standardButtons(), box->defaultButton() != nullptr, QLineEdit::Normal});
        if (QAbstractButton *answer = box->button(m_button))
            answer->click();
        else
            box->reject();
    } else if (auto *dialog = qobject_cast<QInputDialog *>(w)) {
        // Other modal widgets fall through both branches unmarked and stay open.
        w->setProperty(kAnswered, true);
        seen.append({QStringLiteral("input"),
                     dialog->windowTitle(),
                     dialog->labelText(),
                     QMessageBox::NoIcon,
                     {},
                     false,
                     dialog->textEchoMode()});
        if (m_input) {
            dialog->setTextValue(*m_input);
            dialog->accept();
        } else {
            dialog->reject();
        }
    }
}

} // namespace testsupport
