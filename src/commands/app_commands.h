#pragma once

#include "core/command_dispatcher.h"
#include "platform/idle_clock.h"

#include <QString>

#include <atomic>
#include <memory>

namespace velko {

// Closing the main window hides it while set; only set_close_to_tray writes it.
std::atomic<bool>& closeToTray();

// Operating system and processor names as the page expects them
// ("linux"/"windows"/"macos", "x86_64"/"aarch64"/...).
QString operatingSystemName();
QString architectureName();

// Registers app_info, idle_seconds and set_close_to_tray.
void registerShellCommands(CommandDispatcher& dispatcher, QString version, std::shared_ptr<IdleClock> idle);

} // namespace velko
