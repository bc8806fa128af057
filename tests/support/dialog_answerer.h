#pragma once
// Tests run headless: a modal box or dialog left open blocks the test for good, so one is answered
// from the test while it runs.

#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <optional>

namespace testsupport {

// What a modal dialog showed.
struct SeenDialog
{
    QString kind; // "box" or "input"
    QString title;
    QString text; // the box's text or the input dialog's label
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool hasDefaultButton = false;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
};

// Answers every modal message box and input dialog that comes up while it lives, each once, and
// keeps what they showed in the order they came. A box gets `button`, or is rejected when it has no
// such button; an input dialog gets `input` typed and accepted, or is cancelled when there is none.
class DialogAnswerer : public QObject
{
  public:
    explicit DialogAnswerer(QMessageBox::StandardButton button = QMessageBox::Ok,
                            std::optional<QString> input = std::nullopt);
    explicit DialogAnswerer(std::optional<QString> input) : DialogAnswerer(QMessageBox::Ok, std::move(input))
    {
    }

    QList<SeenDialog> seen;
    QStringList texts() const;

  private:
    void poll();

    QMessageBox::StandardButton m_button;
    std::optional<QString> m_input;
    QTimer m_poll;
};

} // namespace testsupport
