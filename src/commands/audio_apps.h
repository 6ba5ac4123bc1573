#pragma once

#include "platform/app_audio.h"

#include <QString>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace velko {

// One entry of app_audio_list.
struct AudioApp {
    std::uint32_t pid = 0;
    QString name;
    bool active = false;
    bool operator==(const AudioApp&) const = default;
};

// A process and all its descendants, at any depth, from a table of
// process → parent.
std::set<std::uint32_t> processTree(const std::map<std::uint32_t, std::uint32_t>& parentOf, std::uint32_t root);

// The display name of a program from its executable's file name: the name
// with its first letter upper-cased ("alpha" → "Alpha").
QString audioAppName(const QString& executableFileName);

// The applications to offer: sessions without a process or of `skip` (the
// program's own process tree) left out, one entry per name (active when any
// of its sessions plays, with the pid of a playing one), active entries
// first, then by lower-cased name.
std::vector<AudioApp> audioApps(const std::vector<AudioSession>& sessions, const std::set<std::uint32_t>& skip);

} // namespace velko
