#pragma once

namespace velko::platform {

// With no session bus in the environment, the bus libraries start one of their
// own on the display (autolaunch), and that bus starts the keyring daemon and
// its unlock prompt: all of them outlive the program. Keeps the program to the
// desktop's bus, or none. Call before anything connects to the bus (and before
// the engine's helper processes inherit the environment).
void useOnlyTheDesktopsSessionBus();

} // namespace velko::platform
