#pragma once
// The file dialogs behind one seam, so that tests can answer them with a path of their own.

#include <QString>

#include <functional>

class QWidget;

namespace FileChooser {

using Chooser = std::function<QString(QWidget *parent, const QString &caption, const QString &dir,
                                      const QString &filter)>;

// QFileDialog::getOpenFileName with default options, or the installed chooser. An empty result
// means the operator cancelled.
QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter);

// QFileDialog::getSaveFileName with default options (it asks before replacing a file), or the
// same installed chooser.
QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter);

// For tests; an empty function restores the dialogs. GUI thread only.
void setChooser(Chooser chooser);

} // namespace FileChooser
