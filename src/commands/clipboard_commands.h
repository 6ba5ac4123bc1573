#pragma once

#include "commands/commands.h"

namespace velko {

namespace clipboard {

// Base64 text of at most this many characters (24 MiB of PNG).
inline constexpr qsizetype kMaxImageText = qsizetype(32) * 1024 * 1024;

} // namespace clipboard

// clipboard_write_image {png: Base64 PNG}: the page's one way to put a picture
// on the clipboard. The engine's clipboard API is off for every frame; this
// command answers only the app's own main frame (the bridge's rule), and
// services.putImageOnClipboard hands the decoded image to the system clipboard.
void addClipboardCommands(CommandDispatcher& commands, const CommandServices& services);

} // namespace velko
