#pragma once

#include "commands/commands.h"

namespace velko {

// The framework commands ("<group>:<command>"): window:*, event:emit and
// opener:open_url, on services.window, services.events and services.openUrl.
// The bridge lets through only the ones on the allowed list.
void addFrameworkCommands(CommandDispatcher& commands, const CommandServices& services);

} // namespace velko
