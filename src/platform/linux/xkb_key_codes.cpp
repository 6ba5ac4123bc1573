/*
 * Turns an XKB key name into a virtual-key code through a fixed table, and an X pointer button
 * number into one through a switch. Anything not listed gives 0.
 */
#include "platform/linux/xkb_key_codes.h"

#include <array>
#include <utility>

namespace velko::platform::linux_x11 {

namespace {

using Row = std::pair<std::string_view, std::uint32_t>;

// XKB key names of the usual evdev keyboard, by position, and the virtual-key
// code of the key in that position on a US keyboard.
constexpr std::array kKeys = {
    Row{"ESC", 27},   Row{"TLDE", 192}, Row{"AE01", 49},  Row{"AE02", 50},  Row{"AE03", 51},  Row{"AE04", 52},
    Row{"AE05", 53},  Row{"AE06", 54},  Row{"AE07", 55},  Row{"AE08", 56},  Row{"AE09", 57},  Row{"AE10", 48},
    Row{"AE11", 189}, Row{"AE12", 187}, Row{"BKSP", 8},   Row{"TAB", 9},    Row{"AD01", 81},  Row{"AD02", 87},
    Row{"AD03", 69},  Row{"AD04", 82},  Row{"AD05", 84},  Row{"AD06", 89},  Row{"AD07", 85},  Row{"AD08", 73},
    Row{"AD09", 79},  Row{"AD10", 80},  Row{"AD11", 219}, Row{"AD12", 221}, Row{"BKSL", 220}, Row{"AC12", 220},
    Row{"CAPS", 20},  Row{"AC01", 65},  Row{"AC02", 83},  Row{"AC03", 68},  Row{"AC04", 70},  Row{"AC05", 71},
    Row{"AC06", 72},  Row{"AC07", 74},  Row{"AC08", 75},  Row{"AC09", 76},  Row{"AC10", 186}, Row{"AC11", 222},
    Row{"RTRN", 13},  Row{"LFSH", 160}, Row{"LSGT", 226}, Row{"AB01", 90},  Row{"AB02", 88},  Row{"AB03", 67},
    Row{"AB04", 86},  Row{"AB05", 66},  Row{"AB06", 78},  Row{"AB07", 77},  Row{"AB08", 188}, Row{"AB09", 190},
    Row{"AB10", 191}, Row{"RTSH", 161}, Row{"LCTL", 162}, Row{"LALT", 164}, Row{"SPCE", 32},  Row{"RALT", 165},
    Row{"RCTL", 163}, Row{"LWIN", 91},  Row{"RWIN", 92},  Row{"MENU", 93},  Row{"FK01", 112}, Row{"FK02", 113},
    Row{"FK03", 114}, Row{"FK04", 115}, Row{"FK05", 116}, Row{"FK06", 117}, Row{"FK07", 118}, Row{"FK08", 119},
    Row{"FK09", 120}, Row{"FK10", 121}, Row{"FK11", 122}, Row{"FK12", 123}, Row{"FK13", 124}, Row{"FK14", 125},
    Row{"FK15", 126}, Row{"FK16", 127}, Row{"FK17", 128}, Row{"FK18", 129}, Row{"FK19", 130}, Row{"FK20", 131},
    Row{"FK21", 132}, Row{"FK22", 133}, Row{"FK23", 134}, Row{"FK24", 135}, Row{"PRSC", 44},  Row{"SCLK", 145},
    Row{"PAUS", 19},  Row{"INS", 45},   Row{"HOME", 36},  Row{"PGUP", 33},  Row{"DELE", 46},  Row{"END", 35},
    Row{"PGDN", 34},  Row{"UP", 38},    Row{"LEFT", 37},  Row{"DOWN", 40},  Row{"RGHT", 39},  Row{"NMLK", 144},
    Row{"KPDV", 111}, Row{"KPMU", 106}, Row{"KPSU", 109}, Row{"KPAD", 107}, Row{"KPEN", 13},  Row{"KPDL", 110},
    Row{"KP0", 96},   Row{"KP1", 97},   Row{"KP2", 98},   Row{"KP3", 99},   Row{"KP4", 100},  Row{"KP5", 101},
    Row{"KP6", 102},  Row{"KP7", 103},  Row{"KP8", 104},  Row{"KP9", 105},
};

} // namespace

std::uint32_t vkForXkbKeyName(std::string_view name)
{
    // A linear search of about a hundred rows. The names are distinct, so the first match is the
    // only one. The codes are not: BKSL and AC12 share one, as do RTRN and KPEN, so a code alone
    // can't tell which of those keys it came from.
    for (const auto& [key, vk] : kKeys) {
        if (key == name)
            return vk;
    }
    // Also the answer for an empty name, or a name in another case, since the comparison is exact.
    return 0;
}

std::uint32_t vkForPointerButton(int button)
{
    // Buttons 1 and 3 reach default, as do the wheel's buttons and any number below 1 or above 9.
    switch (button) {
    case 2:
        return 4;
    case 8:
        return 5;
    case 9:
        return 6;
    default:
        return 0;
    }
}

} // namespace velko::platform::linux_x11
