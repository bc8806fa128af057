#include "file_chooser.h"

#include <QFileDialog>

namespace FileChooser {

namespace {
Chooser &installed()
{
    static Chooser chooser;
    return chooser;
}
} // namespace

QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    if (const Chooser &chooser = installed())
        return chooser(parent, caption, dir, filter);
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    if (const Chooser &chooser = installed())
        return chooser(parent, caption, dir, filter);
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

void setChooser(Chooser chooser)
{
    installed() = std::move(chooser);
}

} // namespace FileChooser
