#pragma once

#include <QDialog>

namespace Ui {
class VoltageDescription;
}

// Modal help table for the panel settings; built fresh for every showing and destroyed after it.
class VoltageDescription : public QDialog
{
    Q_OBJECT

  public:
    explicit VoltageDescription(QWidget *parent = nullptr);
    ~VoltageDescription() override;

  private:
    Ui::VoltageDescription *ui;
};
