#include "platform/idle_clock.h"

#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace velko {

namespace {

// The X11 screen-saver extension's idle time.
class X11IdleClock final : public IdleClock {
public:
    X11IdleClock()
    {
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        m_display = x11 ? x11->display() : nullptr;
        if (m_display) {
            int event = 0, error = 0;
            m_available = XScreenSaverQueryExtension(m_display, &event, &error);
        }
    }

    std::variant<std::uint32_t, QString> idleSeconds() override
    {
        if (!m_available)
            return idleUnavailableText();
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        if (!info)
            return idleUnavailableText();
        const Status ok = XScreenSaverQueryInfo(m_display, DefaultRootWindow(m_display), info);
        const unsigned long idleMs = info->idle;
        XFree(info);
        if (!ok)
            return idleUnavailableText();
        return static_cast<std::uint32_t>(idleMs / 1000);
    }

private:
    Display* m_display = nullptr; // owned by the Qt platform plugin
    bool m_available = false;
};

} // namespace

std::unique_ptr<IdleClock> platform::makeIdleClock()
{
    return std::make_unique<X11IdleClock>();
}

} // namespace velko
