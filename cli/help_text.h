#pragma once

#include <QString>

namespace Cli {

// The text of vexora-cli --help: verbs, options, exit statuses, examples.
QString helpText();
// One line pointing at --help, after a usage error.
QString usageHint();

} // namespace Cli
