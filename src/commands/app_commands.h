#pragma once

#include "commands/commands.h"

#include <QString>

namespace velko {

// Operating system and processor names as the page expects them
// ("linux"/"windows"/"macos", "x86_64"/"aarch64"/...).
QString operatingSystemName();
QString architectureName();

// app_info, idle_seconds and set_close_to_tray.
void addAppCommands(CommandDispatcher& commands, const CommandServices& services);

} // namespace velko
