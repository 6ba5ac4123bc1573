// The floor for a wake from the X server: a client that selects XInput 2 raw
// key events on the root window, then only polls and reads its socket.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <poll.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>

namespace {
volatile std::sig_atomic_t done = 0;
}

int main()
{
    std::signal(SIGTERM, [](int) { done = 1; });
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_RawKeyPress);
    XISetMask(bits.data(), XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XSync(display, False);
    const int fd = ConnectionNumber(display);
    long wakes = 0, bytes = 0;
    std::array<char, 4096> buffer{};
    pollfd p{fd, POLLIN, 0};
    std::fprintf(stderr, "ready\n");
    while (!done) {
        if (poll(&p, 1, -1) < 0)
            continue;
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        ++wakes;
        bytes += n;
    }
    std::fprintf(stderr, "wakes %ld, bytes %ld\n", wakes, bytes);
}
