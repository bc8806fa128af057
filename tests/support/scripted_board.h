#pragma once

#include "scripted_backend.h"

#include <QByteArray>
#include <QList>

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// A scripted back end listing `serials`, made the only device back end.
std::shared_ptr<d2xx::ScriptedBackend> installScriptedBackend(const std::vector<std::string> &serials = {});

// How many recorded calls of `function` the back end has seen.
int callCount(const d2xx::ScriptedBackend &backend, const std::string &function);

// Every write the back end has seen, in order, one packet each.
QList<QByteArray> writtenPackets(const d2xx::ScriptedBackend &backend);

} // namespace testsupport
