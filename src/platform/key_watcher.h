#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace velko {

// One raw edge of a key (by Windows virtual-key code, Shift/Ctrl/Alt by their
// sided codes 160-165) or of a watched mouse button (middle 4, side buttons 5
// and 6). Called on the watcher's own thread.
using RawKeyHandler = std::function<void(std::uint32_t vk, bool press)>;

// Whether `vk` is one of the mouse buttons the watcher reports.
inline constexpr bool isWatchedButton(std::uint32_t vk)
{
    return vk >= 4 && vk <= 6;
}

// Watches the keyboard and the extra mouse buttons system-wide: edges arrive
// while another program has the focus.
class KeyWatcher {
public:
    virtual ~KeyWatcher() = default;
    // Whether this desktop lets the program watch keys; the first call finds
    // out (and starts the watcher's thread), later calls repeat its answer.
    virtual bool available() = 0;
    // Starts watching with `onKey` (replacing an earlier handler); false where
    // keys cannot be watched. Mouse-button edges come only with `buttons` (a
    // button is bound): every click elsewhere would otherwise wake the watcher
    // for an edge nobody wants.
    virtual bool start(RawKeyHandler onKey, bool buttons) = 0;
    // Stops watching; the thread stays for a later start.
    virtual void stop() = 0;
    // Whether edges are being delivered now.
    virtual bool listening() const = 0;
};

inline QString keysUnavailableText()
{
    return QStringLiteral("System-wide keys aren't available on this desktop");
}

namespace platform {

// The desktop's key watcher. On Linux: X11 with XInput 2.1 or later; under
// Wayland or without a display it never starts.
std::unique_ptr<KeyWatcher> makeKeyWatcher();

} // namespace platform

} // namespace velko
