#pragma once

#include "commands/commands.h"

namespace velko {

// notify_show, notify_clear and set_badge.
void addNotifyCommands(CommandDispatcher& commands, const CommandServices& services);

} // namespace velko
