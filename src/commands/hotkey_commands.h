#pragma once

#include "commands/commands.h"

namespace velko {

// hotkeys_set, hotkeys_listening: the page's system-wide key bindings.
void addHotkeyCommands(CommandDispatcher& commands, const CommandServices& services);

} // namespace velko
