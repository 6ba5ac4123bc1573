/*
 * Builds the list of sound-making applications offered to the page. processTree gathers a process
 * and its descendants from a table of process to parent. audioAppName capitalizes an executable
 * name. audioApps drops sessions that have no pid or are in the skip set, merges the rest by name
 * and orders them.
 */
#include "commands/audio_apps.h"

#include <algorithm>

namespace velko {

std::set<std::uint32_t> processTree(const std::map<std::uint32_t, std::uint32_t>& parentOf, std::uint32_t root)
{
    std::set<std::uint32_t> tree{root};
    // Grow until nothing new joins: every depth, whatever order the table has.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parentOf) {
            // The root is never re-added through its own parent entry. insert(...).second is true
            // only for a new pid, so the outer loop stops after a pass that adds nothing. Example:
            // with the table {2→1, 3→2} and root 1, the first pass adds 2 and then 3; the second
            // pass adds nothing.
            if (pid != root && tree.count(parent) && tree.insert(pid).second)
                grew = true;
        }
    }
    return tree;
}

QString audioAppName(const QString& executableFileName)
{
    if (executableFileName.isEmpty())
        return {};
    // A first character outside the BMP is two UTF-16 units, so both are taken and the pair is
    // upper-cased whole.
    const QString first = executableFileName.left(executableFileName.at(0).isHighSurrogate() ? 2 : 1);
    return first.toUpper() + executableFileName.mid(first.size());
}

std::vector<AudioApp> audioApps(const std::vector<AudioSession>& sessions, const std::set<std::uint32_t>& skip)
{
    std::vector<AudioApp> apps;
    for (const auto& s : sessions) {
        if (s.pid == 0 || skip.count(s.pid) || s.name.isEmpty())
            continue;
        auto it = std::find_if(apps.begin(), apps.end(), [&](const AudioApp& a) { return a.name == s.name; });
        if (it == apps.end()) {
            apps.push_back({s.pid, s.name, s.active});
        } else if (s.active && !it->active) {
            it->pid = s.pid;
            it->active = true;
        }
    }
    std::stable_sort(apps.begin(), apps.end(), [](const AudioApp& a, const AudioApp& b) {
        if (a.active != b.active)
            return a.active;
        // Lower-cased UTF-8 bytes are compared, so the order follows code points, not the user's
        // locale.
        return a.name.toLower().toUtf8() < b.name.toLower().toUtf8();
    });
    return apps;
}

} // namespace velko
