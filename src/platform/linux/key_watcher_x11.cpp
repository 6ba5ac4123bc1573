#include "platform/key_watcher.h"
#include "platform/linux/xkb_key_codes.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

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

    void handle(XEvent& ev)
    {
        if (ev.xcookie.type != GenericEvent || ev.xcookie.extension != m_xiOpcode
            || !XGetEventData(m_display, &ev.xcookie))
            return;
        const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
        switch (ev.xcookie.evtype) {
        case XI_RawKeyPress:
        case XI_RawKeyRelease:
            if (raw->detail > 0 && raw->detail < 256)
                deliver(m_vkOfKeycode[static_cast<std::size_t>(raw->detail)], ev.xcookie.evtype == XI_RawKeyPress);
            break;
        case XI_RawButtonPress:
        case XI_RawButtonRelease:
            deliver(platform::linux_x11::vkForPointerButton(raw->detail), ev.xcookie.evtype == XI_RawButtonPress);
            break;
        default:
            break;
        }
        XFreeEventData(m_display, &ev.xcookie);
    }

    void run()
    {
        pthread_setname_np(pthread_self(), "keybinds-input");
        std::array<pollfd, 2> fds{pollfd{ConnectionNumber(m_display), POLLIN, 0}, pollfd{m_wakeFd, POLLIN, 0}};
        while (!m_quit) {
            if (m_wanted != m_listening || (m_wanted && m_wantButtons != m_buttonsSelected))
                select(m_wanted, m_wantButtons);
            // One read per wake takes all the server has sent, and the queue
            // then drains without touching the socket (XPending would read
            // again once the queue is empty: one more failed recvmsg for
            // every key edge). What arrives after this read wakes the poll.
            XEventsQueued(m_display, QueuedAfterReading);
            while (XEventsQueued(m_display, QueuedAlready) > 0) {
                XEvent ev;
                XNextEvent(m_display, &ev);
                if (m_listening)
                    handle(ev);
            }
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

    Display* m_display = nullptr; // used by the thread once it runs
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
