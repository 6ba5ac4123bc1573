// The shell's key watcher alone, built from a checkout's source: started with a
// handler that takes a lock and counts, as the matcher does for an unbound key.
#include "platform/key_watcher.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <mutex>

namespace {
volatile std::sig_atomic_t done = 0;
long edges = 0;
std::mutex lock;
} // namespace

int main()
{
    std::signal(SIGTERM, [](int) { done = 1; });
    auto watcher = velko::platform::makeKeyWatcher();
    if (!watcher->start(
            [](std::uint32_t, bool) {
                std::lock_guard guard(lock);
                ++edges;
            },
            false))
        return 1;
    while (!watcher->listening())
        usleep(1000);
    std::fprintf(stderr, "ready\n");
    while (!done)
        pause();
    std::fprintf(stderr, "edges %ld\n", edges);
}
