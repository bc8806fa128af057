#pragma once
// Watches one settings field: a keystroke (or paste) that its input rule refuses makes the border
// flash red and is reported in words, and a field edited since the board last took the settings
// is marked as unsent. The rule itself stays the field's validator, untouched.

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

class QLineEdit;

class FieldGuard : public QObject
{
    Q_OBJECT
  public:
    // How long the border stays red after a refused keystroke.
    static constexpr std::chrono::milliseconds kFlash{700};

    // `name`, `min`, `max`, `unit` as the operator reads them ("Vdd", -10, 10, "V").
    FieldGuard(QLineEdit *field, QString name, double min, double max, QString unit);

    QLineEdit *field() const { return m_field; }
    bool flashing() const { return m_flash.isActive(); }
    void setUnsent(bool unsent);
    bool unsent() const { return m_unsent; }
    // `Vdd: "12" is outside -10 to 10 V`, for a text the rule refused.
    QString refusal(const QString &text) const;
    // "-10 to 10 V"
    QString range() const;

  signals:
    void refused(const QString &message);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void rejected();
    void restyle();

    QLineEdit *m_field;
    QString m_name;
    double m_min;
    double m_max;
    QString m_unit;
    // What the last key or paste would have made of the text, for the words of a refusal.
    QString m_proposed;
    QTimer m_flash;
    bool m_unsent = false;
};
