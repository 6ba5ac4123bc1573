#pragma once

#include <cstdint>
#include <string_view>

namespace velko::platform::linux_x11 {

// The virtual-key code of a physical key, by its XKB key name ("TLDE",
// "AC01", "RTSH"…): the key's place on the keyboard, whatever the layout
// prints on it. 0 for a key that has none.
std::uint32_t vkForXkbKeyName(std::string_view name);

// The virtual-key code of an X pointer button: middle 4, back 5, forward 6;
// 0 for the left and right buttons, the wheel and anything else.
std::uint32_t vkForPointerButton(int button);

} // namespace velko::platform::linux_x11
