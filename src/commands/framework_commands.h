#pragma once

#include "core/app_config.h"
#include "core/command_dispatcher.h"

#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <functional>
#include <map>

namespace velko {

// The main window as the page's window commands see it.
class WindowController {
public:
    virtual ~WindowController() = default;
    virtual void minimize() = 0;
    virtual void toggleMaximize() = 0;
    virtual void requestClose() = 0; // a close request: meets close-to-tray
    virtual bool isMaximized() const = 0;
    virtual bool isMinimized() const = 0;
    virtual bool isFullscreen() const = 0;
    virtual void setFullscreen(bool on) = 0;
    virtual bool isVisible() const = 0;
    virtual bool isFocused() const = 0;
    virtual void show() = 0;
    virtual void unminimize() = 0;
    virtual void setFocus() = 0;
    virtual void requestUserAttention() = 0;
    virtual bool startDragging() = 0;
};

// Delivers shell events to the page.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emitEvent(const QString& name, const QJsonValue& payload) = 0;
};

// Framework commands ("<group>:<command>") the page may call: each must be on
// the allowed list; of those, only the ones implemented here answer.
class FrameworkCommands {
public:
    using Opener = std::function<bool(const QUrl&)>;

    FrameworkCommands(CommandAcl acl, WindowController& window, EventSink& events, Opener opener);

    void dispatch(const QString& name, const QJsonValue& args, const Responder& respond) const;
    bool implements(const QString& name) const { return m_handlers.count(name) != 0; }

    static QString notAllowed(const QString& name) { return QStringLiteral("Command %1 not allowed by ACL").arg(name); }

private:
    using Handler = std::function<void(const QJsonValue&, const Responder&)>;
    CommandAcl m_acl;
    std::map<QString, Handler> m_handlers;
};

} // namespace velko
