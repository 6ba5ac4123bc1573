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

namespace platform {

// The desktop's idle clock. Answers the unavailable text where the desktop
// offers no idle time (on Linux: Wayland, no display, or an X server without
// the screen-saver extension).
std::unique_ptr<IdleClock> makeIdleClock();

} // namespace platform

} // namespace velko
