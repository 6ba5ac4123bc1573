#pragma once

#include <functional>

class QObject;

namespace velko::platform {

// Calls `onEnd` on the main thread when something outside asks the program to
// end: the session or a service manager (SIGTERM on Linux), Ctrl+C in the
// terminal that started it (SIGINT) or that terminal closing (SIGHUP). The
// program then quits as it does from the tray (the window's state saved,
// secure-storage writes given time to land) instead of dying where it stands.
// A request that was set to be ignored when the program started (nohup, a
// background job) stays ignored. Set up once; `context` ends the watch.
// Without it a request ends the process at once, as before.
void watchEndRequests(QObject* context, std::function<void()> onEnd);

// Whether such a request has arrived, from the moment it arrives (before
// `onEnd` has had its turn on the main thread): a hang-up sent to the whole
// process group also ends the engine's helper processes, and what follows
// their end must not start anything the quit then tears down.
bool endRequested();

} // namespace velko::platform
