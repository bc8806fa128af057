#pragma once
// Where emulated boards live: one Unix stream socket per board, named by its serial number.

#include <QString>

namespace d2xx {

// "<runtime folder>/vexora/boards", created with mode 0700 when missing.
QString boardFolder();
// boardFolder() + "/" + serial.
QString boardSocketPath(const QString &serial);

} // namespace d2xx
