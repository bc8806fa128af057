#include "voltagedescription.h"

#include "ui_voltagedescription.h"

#include <QIcon>

namespace {
const char *const kLogoResource = ":/Image/image_resource/logo.ico";
}

VoltageDescription::VoltageDescription(QWidget *parent) : QDialog(parent), ui(new Ui::VoltageDescription)
{
    ui->setupUi(this);
    setWindowIcon(QIcon(QString::fromLatin1(kLogoResource)));
}

VoltageDescription::~VoltageDescription()
{
    delete ui;
}
