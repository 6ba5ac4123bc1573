/*
 * Defines the start-up trace category, silent below warnings by default, and writes one "<ms>
 * <step>" info line per step.
 */
#include "core/startup_trace.h"

#include <QDateTime>

namespace velko {

Q_LOGGING_CATEGORY(startupTrace, "velko.startup", QtWarningMsg)

void traceStartupStep(const QString& step)
{
    if (!startupTrace().isInfoEnabled())
        return;
    qCInfo(startupTrace, "%lld %s", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()), qPrintable(step));
}

} // namespace velko
