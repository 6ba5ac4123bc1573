#pragma once

#include <functional>

class QObject;

namespace velko::platform {

// Calls `onEnd` on the main thread when the session or a service manager asks
// the program to end (SIGTERM on Linux), so that it quits as it does from the
// tray (the window's state saved, secure-storage writes given time to land)
// instead of dying where it stands. Set up once; `context` ends the watch.
// Without it the request ends the process at once, as before.
void watchEndRequests(QObject* context, std::function<void()> onEnd);

} // namespace velko::platform
