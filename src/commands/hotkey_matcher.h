#pragma once

#include "core/command_args.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace velko {

// Turns raw key and mouse-button edges into presses and releases of the
// page's bindings. Sided modifiers arrive as their sided codes (160/161 Shift,
// 162/163 Ctrl, 164/165 Alt); a binding on the generic code (16, 17, 18)
// fires for either side. Every press of a binding is followed by exactly one
// release: when its key goes up, when the set is replaced, or when the
// watcher stops. Safe to call from the watcher thread and the main thread.
class HotkeyMatcher {
public:
    using Emit = std::function<void(std::uint32_t id, bool down)>;
    explicit HotkeyMatcher(Emit onEdge) : m_emit(std::move(onEdge)) { }

    // Releases every pressed binding, then takes `binds`, none pressed.
    void replace(const std::vector<Bind>& binds);
    // Forgets the set and the held keys without any event: the page that
    // owned the set is gone, and a release would reach its successor.
    void dropSilently();
    // Forgets the held keys (the watcher stopped and will not see them go up).
    void forgetHeld();
    // One raw edge of a key or mouse button, by virtual-key code.
    void onRawKey(std::uint32_t vk, bool press);

    bool empty() const;

private:
    struct Entry {
        Bind bind;
        bool pressed = false;
    };
    struct Modifiers {
        bool ctrl = false;
        bool shift = false;
        bool alt = false;
    };
    void match(std::uint32_t vk, bool press, Modifiers held);

    Emit m_emit;
    mutable std::mutex m_lock; // the bindings and the held keys
    std::vector<Entry> m_binds;
    std::vector<std::uint32_t> m_held;
};

} // namespace velko
