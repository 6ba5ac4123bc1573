/*
 * Maps each running process id to its parent's by reading every numeric /proc entry's stat file;
 * ownProcessId gives this process's id.
 */
#include "platform/app_audio.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace velko::platform {

std::map<std::uint32_t, std::uint32_t> processParents()
{
    std::map<std::uint32_t, std::uint32_t> parents;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        // Entries that are not numbers, such as self, are skipped.
        const uint pid = entry.toUInt(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue; // ended meanwhile
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray text = stat.readAll();
        // The last ')' ends the name whatever the name holds: in "42 (a) b) S 1" it is the one
        // just before " S".
        const qsizetype close = text.lastIndexOf(')');
        if (close < 0)
            continue;
        // Skipping ") " leaves the state first and the parent second, so "S 1 …" gives 1.
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() < 2)
            continue;
        const uint parent = fields.at(1).toUInt(&ok);
        if (ok)
            parents[pid] = parent;
    }
    return parents;
}

std::uint32_t ownProcessId()
{
    return static_cast<std::uint32_t>(::getpid());
}

} // namespace velko::platform
