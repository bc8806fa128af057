/*
 * Installs a scripted back end for a test and reads its record back as a call count or as Qt byte
 * arrays.
 */
#include "scripted_board.h"

namespace testsupport {

std::shared_ptr<d2xx::ScriptedBackend> installScriptedBackend(const std::vector<std::string> &serials)
{
    auto backend = std::make_shared<d2xx::ScriptedBackend>();
    for (const std::string &serial : serials)
        backend->addDevice(serial);
    d2xx::setBackends({backend});
    return backend;
}

int callCount(const d2xx::ScriptedBackend &backend, const std::string &function)
{
    int n = 0;
    // calls() returns a copy taken under the lock, so counting is unaffected by calls recorded
    // meanwhile.
    for (const auto &call : backend.calls())
        n += call.function == function;
    return n;
}

QList<QByteArray> writtenPackets(const d2xx::ScriptedBackend &backend)
{
    QList<QByteArray> out;
    for (const auto &w : backend.writes())
        out << QByteArray(reinterpret_cast<const char *>(w.data()), qsizetype(w.size()));
    return out;
}

} // namespace testsupport
