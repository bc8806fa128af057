#pragma once
// vexora-cli's verbs. Call from main() with a QCoreApplication in place; returns the exit status.

#include <QStringList>

namespace Cli {

int run(const QStringList &arguments);

} // namespace Cli
