#pragma once
// Watches one settings field: a keystroke (or paste) that its input rule refuses makes the border
// flash red and is reported in words, and a field edited since the board last took the settings
// is marked as unsent. The rule itself stays the field's validator, untouched.

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

class QLineEdit;
namespace InputRules {
struct Rule;
}

class FieldGuard : public QObject
{
    Q_OBJECT
  public:
    // How long the border stays red after a refused keystroke.
    static constexpr std::chrono::milliseconds kFlash{700};

    // `name` as the operator reads it ("Vdd"); `rule` names the range in every refusal.
    FieldGuard(QLineEdit *field, QString name, const InputRules::Rule &rule);

    QLineEdit *field() const { return m_field; }
    bool flashing() const { return m_flash.isActive(); }
    void setUnsent(bool unsent);
    bool unsent() const { return m_unsent; }
    // `Vdd: "12" is not a number from -10 to 10 V`, for a text the rule refused.
    QString refusal(const QString &text) const;

  signals:
    void refused(const QString &message);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void rejected();
    void restyle();

    QLineEdit *m_field;
    QString m_name;
    const InputRules::Rule &m_rule;
    // What the last key or paste would have made of the text, for the words of a refusal.
    QString m_proposed;
    QTimer m_flash;
    bool m_unsent = false;
};
