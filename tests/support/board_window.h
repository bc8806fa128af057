#pragma once
// The main window's board controls, driven as the operator does.

#include "scripted_backend.h"
#include "widgets.h"

#include <QComboBox>
#include <QTest>

#include <chrono>

namespace testsupport {

// Opens the board the device list shows once it lists one within `wait`, then forgets the calls so
// far (the open's connection mark); true when the open button then reads "CLOSE".
inline bool openListedBoard(const QObject &window, d2xx::ScriptedBackend &backend,
                            std::chrono::milliseconds wait)
{
    auto *combo = child<QComboBox>(window, "devicecomboBox");
    if (!QTest::qWaitFor([&] { return combo->count() > 0; }, int(wait.count())))
        return false;
    button(window, "openButton")->click();
    backend.clearCalls();
    return button(window, "openButton")->text() == QLatin1String("CLOSE");
}

} // namespace testsupport
