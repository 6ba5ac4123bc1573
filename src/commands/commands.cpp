/*
 * Adds every command group to one dispatcher, each reading what it needs from the shared services.
 * The app, clipboard, download and framework groups throw std::logic_error when a service they
 * need is absent, while the audio group is skipped without one.
 */
#include "commands/commands.h"

#include "commands/app_audio_commands.h"
#include "commands/app_commands.h"
#include "commands/clipboard_commands.h"
#include "commands/download_commands.h"
#include "commands/framework_commands.h"
#include "commands/hotkey_commands.h"
#include "commands/notify_commands.h"
#include "commands/secure_storage.h"

namespace velko {

void addCommands(CommandDispatcher& commands, const CommandServices& services)
{
    addAppCommands(commands, services);
    addSecureStorageCommands(commands, services);
    addClipboardCommands(commands, services);
    addFrameworkCommands(commands, services);
    addHotkeyCommands(commands, services);
    addNotifyCommands(commands, services);
    addDownloadCommands(commands, services);
    addAppAudioCommands(commands, services);
}

} // namespace velko
