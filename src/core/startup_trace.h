#pragma once

#include <QLoggingCategory>
#include <QString>

namespace velko {

// The shell's start-up steps on the wall clock, off unless asked for
// (QT_LOGGING_RULES="velko.startup.info=true"): the start-up benchmark lays
// them beside the page's own marks to show where a start spends its time.
Q_DECLARE_LOGGING_CATEGORY(startupTrace)

// "<ms since the epoch> <step>" when the trace is on.
void traceStartupStep(const QString& step);

} // namespace velko
