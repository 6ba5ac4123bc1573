#include "platform/session_bus.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>

namespace velko::platform {

void useOnlyTheDesktopsSessionBus()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return;
    // The bus of the user's service manager, which both libraries look for
    // before they start one.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists())
        return;
    // An address of no transport: every connection fails at once, and the
    // callers report the bus as unreachable.
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArrayLiteral("disabled:"));
}

} // namespace velko::platform
