/*
 * Tracks which keys are held and which bindings are down, under one mutex shared by the watcher
 * thread and the main thread. Each raw edge updates the held list and derives the Ctrl, Shift and
 * Alt state from the sided codes. It then matches the key's own code and, for a sided modifier,
 * its generic code too. A binding fires on a press only when its modifier flags equal the held
 * state exactly, and it is released when its key goes up, whatever the modifiers are then.
 */
#include "commands/hotkey_matcher.h"

#include <algorithm>

namespace velko {

namespace {

constexpr std::uint32_t kShift = 16, kCtrl = 17, kAlt = 18;

// The generic code of a sided modifier, or 0.
std::uint32_t genericOf(std::uint32_t vk)
{
    switch (vk) {
    case 160:
    case 161:
        return kShift;
    case 162:
    case 163:
        return kCtrl;
    case 164:
    case 165:
        return kAlt;
    default:
        return 0;
    }
}

// True when either side of a modifier pair is in the held list.
bool held(const std::vector<std::uint32_t>& keys, std::uint32_t a, std::uint32_t b)
{
    return std::find(keys.begin(), keys.end(), a) != keys.end() || std::find(keys.begin(), keys.end(), b) != keys.end();
}

} // namespace

void HotkeyMatcher::replace(const std::vector<Bind>& binds)
{
    std::lock_guard guard(m_lock);
    // m_emit runs while m_lock is held, so the emit callback must not call back into this matcher.
    for (auto& e : m_binds) {
        if (e.pressed)
            m_emit(e.bind.id, false);
    }
    m_binds.clear();
    for (const auto& b : binds)
        m_binds.push_back({b, false});
}

void HotkeyMatcher::dropSilently()
{
    std::lock_guard guard(m_lock);
    m_binds.clear();
    m_held.clear();
}

void HotkeyMatcher::forgetHeld()
{
    std::lock_guard guard(m_lock);
    m_held.clear();
    // A key that went up while nobody watched would leave its binding down.
    for (auto& e : m_binds) {
        if (e.pressed) {
            e.pressed = false;
            m_emit(e.bind.id, false);
        }
    }
}

bool HotkeyMatcher::empty() const
{
    std::lock_guard guard(m_lock);
    return m_binds.empty();
}

void HotkeyMatcher::onRawKey(std::uint32_t vk, bool press)
{
    std::lock_guard guard(m_lock);
    // A repeated press does not add a second entry, and the release of a key that was never
    // recorded changes nothing.
    const auto it = std::find(m_held.begin(), m_held.end(), vk);
    if (press && it == m_held.end())
        m_held.push_back(vk);
    else if (!press && it != m_held.end())
        m_held.erase(it);
    // The modifiers are read after the held list is updated, so on a press of left Ctrl (162) the
    // Ctrl flag is already true; match then removes the key's own modifier.
    const Modifiers mods{held(m_held, 162, 163), held(m_held, 160, 161), held(m_held, 164, 165)};
    match(vk, press, mods);
    // For example, releasing right Shift (161) first matches bindings on 161 and then bindings on
    // 16.
    if (const auto generic = genericOf(vk))
        match(generic, press, mods);
}

void HotkeyMatcher::match(std::uint32_t vk, bool press, Modifiers mods)
{
    // The key's own modifier does not count as held while it goes down.
    const std::uint32_t own = genericOf(vk) ? genericOf(vk) : vk;
    // For 162, own is 17, so ctrl is cleared; a binding on Ctrl alone (vk 17, ctrl false) then
    // fires when left Ctrl goes down. For any other key, own is the key itself.
    const bool ctrl = mods.ctrl && own != kCtrl;
    const bool shift = mods.shift && own != kShift;
    const bool alt = mods.alt && own != kAlt;
    for (auto& e : m_binds) {
        if (e.bind.vk != vk)
            continue;
        // A press of a binding that is already down, such as an auto-repeat, emits nothing.
        if (press) {
            if (!e.pressed && e.bind.ctrl == ctrl && e.bind.shift == shift && e.bind.alt == alt) {
                e.pressed = true;
                m_emit(e.bind.id, true);
            }
        } else if (e.pressed) {
            e.pressed = false;
            m_emit(e.bind.id, false);
        }
    }
}

} // namespace velko
