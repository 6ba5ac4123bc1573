#include "platform/key_watcher.h"
#include "platform/linux/xkb_key_codes.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XI2proto.h>
#include <X11/extensions/XInput2.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

namespace velko {

namespace {

bool waylandSession()
{
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* session = std::getenv("XDG_SESSION_TYPE");
    return (wayland && *wayland) || (session && std::string_view(session) == "wayland");
}

// XInput 2.1 raw events on the root window, on a connection of its own: raw
// events reach every client that selects them, whoever has the focus or a
// grab. Only key edges are selected, and button edges while a button is bound,
// so pointer motion, and clicks when no button is bound, never wake the thread:
// on a busy or virtual machine each wake costs far more than the event's work.
// Xlib opens the connection and sends the requests; the events are read with
// xcb, which hands over the wire bytes as they came: no copy into Xlib's queue,
// no cookie data allocated per edge, one socket read per wake.
class X11KeyWatcher final : public KeyWatcher {
public:
    ~X11KeyWatcher() override
    {
        if (m_thread.joinable()) {
            m_quit = true;
            wake();
            m_thread.join();
        }
        if (m_wakeFd >= 0)
            ::close(m_wakeFd);
        if (m_display)
            XCloseDisplay(m_display);
    }

    bool start(RawKeyHandler onKey, bool buttons) override
    {
        {
            std::lock_guard guard(m_handlerLock);
            m_handler = std::move(onKey);
        }
        if (!available())
            return false;
        m_wantButtons = buttons;
        m_wanted = true;
        wake();
        return true;
    }

    void stop() override
    {
        if (!m_thread.joinable())
            return;
        m_wanted = false;
        wake();
    }

    // Off as soon as it is asked to stop: edges still on their way find an
    // empty set, and the page sees the state it asked for.
    bool listening() const override { return m_listening && m_wanted; }

    // Opens the connection and starts the thread on the first call; later
    // calls answer what the first found.
    bool available() override
    {
        if (m_tried)
            return m_thread.joinable();
        m_tried = true;
        if (waylandSession())
            return false;
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return false;
        // Before anything can read: from here on events stay in xcb's queue.
        XSetEventQueueOwner(m_display, XCBOwnsEventQueue);
        m_connection = XGetXCBConnection(m_display);
        int event = 0, error = 0;
        int major = 2, minor = 1;
        if (!XQueryExtension(m_display, "XInputExtension", &m_xiOpcode, &event, &error)
            || XIQueryVersion(m_display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1))
            return false;
        loadKeyMap();
        m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wakeFd < 0)
            return false;
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

private:
    void loadKeyMap()
    {
        XkbDescPtr xkb = XkbGetMap(m_display, 0, XkbUseCoreKbd);
        if (!xkb)
            return;
        if (XkbGetNames(m_display, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys) {
            for (int code = xkb->min_key_code; code <= xkb->max_key_code && code < 256; ++code) {
                const char* name = xkb->names->keys[code].name;
                m_vkOfKeycode[static_cast<std::size_t>(code)] =
                    platform::linux_x11::vkForXkbKeyName(std::string_view(name, strnlen(name, XkbKeyNameLength)));
            }
        }
        XkbFreeKeyboard(xkb, 0, True);
    }

    void wake() const
    {
        if (m_wakeFd >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof one);
        }
    }

    void select(bool on, bool buttons)
    {
        std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
        if (on) {
            XISetMask(bits.data(), XI_RawKeyPress);
            XISetMask(bits.data(), XI_RawKeyRelease);
            if (buttons) {
                XISetMask(bits.data(), XI_RawButtonPress);
                XISetMask(bits.data(), XI_RawButtonRelease);
            }
        }
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
        XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1);
        XFlush(m_display);
        m_buttonsSelected = on && buttons;
        m_listening = on;
    }

    void deliver(std::uint32_t vk, bool press)
    {
        if (vk == 0)
            return;
        std::lock_guard guard(m_handlerLock);
        if (m_handler)
            m_handler(vk, press);
    }

    // A raw event as the server sent it: its first 32 bytes hold the edge.
    void handle(const xcb_generic_event_t& ev)
    {
        if ((ev.response_type & 0x7f) != GenericEvent)
            return;
        xXIRawEvent raw;
        static_assert(sizeof raw <= sizeof(xcb_generic_event_t)); // the fixed 32 bytes of every event
        std::memcpy(&raw, &ev, sizeof raw);
        if (raw.extension != m_xiOpcode)
            return;
        switch (raw.evtype) {
        case XI_RawKeyPress:
        case XI_RawKeyRelease:
            if (raw.detail > 0 && raw.detail < 256)
                deliver(m_vkOfKeycode[raw.detail], raw.evtype == XI_RawKeyPress);
            break;
        case XI_RawButtonPress:
        case XI_RawButtonRelease:
            deliver(platform::linux_x11::vkForPointerButton(raw.detail), raw.evtype == XI_RawButtonPress);
            break;
        default:
            break;
        }
    }

    void run()
    {
        pthread_setname_np(pthread_self(), "keybinds-input");
        std::array<pollfd, 2> fds{pollfd{ConnectionNumber(m_display), POLLIN, 0}, pollfd{m_wakeFd, POLLIN, 0}};
        while (!m_quit) {
            if (m_wanted != m_listening || (m_wanted && m_wantButtons != m_buttonsSelected))
                select(m_wanted, m_wantButtons);
            // One read per wake takes all the server has sent, and the queue
            // then drains without touching the socket (polling for events
            // until none came would read again: one more failed recvmsg for
            // every key edge). What arrives after this read wakes the poll.
            for (xcb_generic_event_t* ev = xcb_poll_for_event(m_connection); ev;
                 ev = xcb_poll_for_queued_event(m_connection)) {
                if (m_listening)
                    handle(*ev);
                std::free(ev);
            }
            // The server went away (or the stream broke): xcb reads nothing
            // more, and a socket at its end can poll readable without a
            // hang-up (a TCP display), which would spin this loop.
            if (xcb_connection_has_error(m_connection))
                break;
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto read = ::read(m_wakeFd, &count, sizeof count);
            }
            if (fds[0].revents & (POLLERR | POLLHUP))
                break; // the X server went away
        }
        m_listening = false;
    }

    Display* m_display = nullptr;             // used by the thread once it runs
    xcb_connection_t* m_connection = nullptr; // m_display's; its events are read here
    int m_xiOpcode = 0;
    int m_wakeFd = -1;
    bool m_tried = false;
    std::array<std::uint32_t, 256> m_vkOfKeycode{};
    std::thread m_thread;
    std::atomic<bool> m_wanted{false};
    std::atomic<bool> m_wantButtons{false};
    std::atomic<bool> m_listening{false};
    bool m_buttonsSelected = false; // the thread's own
    std::atomic<bool> m_quit{false};
    std::mutex m_handlerLock;
    RawKeyHandler m_handler;
};

} // namespace

std::unique_ptr<KeyWatcher> platform::makeKeyWatcher()
{
    return std::make_unique<X11KeyWatcher>();
}

} // namespace velko
