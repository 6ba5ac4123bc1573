#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velko {

// The web engine's command line as the shell starts it: the process's own
// arguments and QTWEBENGINE_CHROMIUM_FLAGS, with the shell's engine settings
// added. The engine reads its flags from that variable when it is set and
// from the arguments after --webEngineArgs otherwise, so the settings go where
// it will read them, merged into a --disable-features already given (the
// engine keeps only the last one).
struct EngineCommandLine {
    std::vector<std::string> args;
    std::optional<std::string> envFlags;
};

// Adds the shell's settings: the engine's audio service runs inside its
// browser process instead of a process of its own (a call's first sound
// started a ~58 MiB process; a fault in the audio code now ends the browser
// process with it instead of only the audio service).
EngineCommandLine withShellEngineFlags(std::vector<std::string> args, std::optional<std::string> envFlags);

} // namespace velko
