#pragma once
// vexora-cli's verbs. Call from main() with a QCoreApplication in place; returns the exit status.

#include <QStringList>

namespace Cli {

// Whether the words ask for a PNG plot, whose text needs the fonts only a GUI application has.
bool drawsPng(const QStringList &arguments);

int run(const QStringList &arguments);

} // namespace Cli
