#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <variant>

namespace velko {

// Time since the user's last keyboard or mouse input, from the desktop.
class IdleClock {
public:
    virtual ~IdleClock() = default;
    // Whole seconds idle, or an error text where the desktop offers no idle time.
    virtual std::variant<std::uint32_t, QString> idleSeconds() = 0;
};

inline QString idleUnavailableText()
{
    return QStringLiteral("idle time is not available on this desktop");
}

// The X11 screen-saver extension's idle time; answers the unavailable text on
// other desktops (Wayland, no display) and when the extension is missing.
std::unique_ptr<IdleClock> makeX11IdleClock();

} // namespace velko
