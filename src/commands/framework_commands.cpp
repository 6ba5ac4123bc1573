/*
 * Registers the window commands, event:emit and opener:open_url. windowAction builds a spec for an
 * argumentless window command that calls a void member through a member-function pointer and
 * answers success. windowQuery builds one that answers a boolean member's value. The window
 * commands and event:emit capture the controller and the sink by reference, so both must outlive
 * the registered commands.
 */
#include "commands/framework_commands.h"

#include "core/link_opener.h"

#include <QJsonObject>

#include <stdexcept>

namespace velko {

namespace {

using Action = void (WindowController::*)();
using Query = bool (WindowController::*)() const;

// (w.*act)() calls the chosen member on the captured controller. Both helpers produce specs that
// take no arguments and run with RunMode::AtOnce.
CommandSpec windowAction(const QString& name, WindowController& w, Action act)
{
    return {name, {}, RunMode::AtOnce, [&w, act](const DecodedArgs&, const Responder& respond) {
                (w.*act)();
                respond(CommandResult::success());
            }};
}

CommandSpec windowQuery(const QString& name, WindowController& w, Query query)
{
    return {name, {}, RunMode::AtOnce, [&w, query](const DecodedArgs&, const Responder& respond) {
                // The member's bool goes straight into the success payload.
                respond(CommandResult::success((w.*query)()));
            }};
}

} // namespace

void addFrameworkCommands(CommandDispatcher& commands, const CommandServices& services)
{
    // Checked once at registration, because the handlers below use the window, the sink and the
    // opener without checking again.
    if (!services.window || !services.events || !services.openUrl)
        throw std::logic_error("the framework commands need the window, the event sink and the link opener");
    WindowController& w = *services.window;
    EventSink& events = *services.events;

    commands.add(windowAction(QStringLiteral("window:minimize"), w, &WindowController::minimize));
    commands.add(windowAction(QStringLiteral("window:toggle_maximize"), w, &WindowController::toggleMaximize));
    // This name runs the same toggleMaximize as window:toggle_maximize.
    commands.add(windowAction(QStringLiteral("window:internal_toggle_maximize"), w, &WindowController::toggleMaximize));
    commands.add(windowAction(QStringLiteral("window:close"), w, &WindowController::requestClose));
    commands.add(windowAction(QStringLiteral("window:show"), w, &WindowController::show));
    commands.add(windowAction(QStringLiteral("window:unminimize"), w, &WindowController::unminimize));
    commands.add(windowAction(QStringLiteral("window:set_focus"), w, &WindowController::setFocus));
    commands.add(
        windowAction(QStringLiteral("window:request_user_attention"), w, &WindowController::requestUserAttention));
    commands.add(windowQuery(QStringLiteral("window:is_maximized"), w, &WindowController::isMaximized));
    commands.add(windowQuery(QStringLiteral("window:is_minimized"), w, &WindowController::isMinimized));
    commands.add(windowQuery(QStringLiteral("window:is_fullscreen"), w, &WindowController::isFullscreen));
    commands.add(windowQuery(QStringLiteral("window:is_visible"), w, &WindowController::isVisible));
    commands.add(windowQuery(QStringLiteral("window:is_focused"), w, &WindowController::isFocused));

    commands.add(QStringLiteral("window:set_fullscreen"), {{QStringLiteral("value"), ArgType::Bool}},
                 [&w](const DecodedArgs& args, const Responder& respond) {
                     w.setFullscreen(args.boolean(QStringLiteral("value")));
                     respond(CommandResult::success());
                 });
    commands.add(QStringLiteral("window:start_dragging"), {}, [&w](const DecodedArgs&, const Responder& respond) {
        // When startDragging reports false the page gets an error rather than a success for a move
        // that never began.
        if (!w.startDragging())
            return respond(CommandResult::failure(QStringLiteral("the window manager cannot move this window")));
        respond(CommandResult::success());
    });

    commands.add(QStringLiteral("event:emit"),
                 {{QStringLiteral("event"), ArgType::String}, {QStringLiteral("payload"), ArgType::Json}},
                 [&events](const DecodedArgs& args, const Responder& respond) {
                     const QString event = args.string(QStringLiteral("event"));
                     // An empty event name is refused before it reaches the sink; the payload may
                     // be any JSON value.
                     if (event.isEmpty())
                         return respond(CommandResult::failure(QStringLiteral("event name must not be empty")));
                     events.emitEvent(event, args.json(QStringLiteral("payload")));
                     respond(CommandResult::success());
                 });

    commands.add(QStringLiteral("opener:open_url"), {{QStringLiteral("url"), ArgType::String}},
                 [open = services.openUrl](const DecodedArgs& args, const Responder& respond) {
                     const QString text = args.string(QStringLiteral("url"));
                     // The text is parsed as a typed address and must pass isOpenableExternalUrl
                     // before anything is opened. A refusal quotes the page's own text.
                     const QUrl url = parseTypedAddress(text);
                     if (!isOpenableExternalUrl(url))
                         return respond(CommandResult::failure(
                             QStringLiteral("Not allowed to open url %1").arg(quotedAddress(text))));
                     // When the opener reports failure, the answer quotes the parsed URL rather
                     // than the text the page gave.
                     if (!open(url))
                         return respond(CommandResult::failure(
                             QStringLiteral("Failed to open url %1").arg(quotedAddress(url.toString()))));
                     respond(CommandResult::success());
                 });
}

} // namespace velko
