#include "commands/framework_commands.h"

#include "core/link_opener.h"

#include <QJsonObject>

namespace velko {

namespace {

// Decodes `specs` from args and calls `run` with the decoded values, or
// answers the decoder's text.
void withArgs(const QString& name, const std::vector<ArgSpec>& specs, const QJsonValue& args, const Responder& respond,
              const std::function<void(const DecodedArgs&)>& run)
{
    auto decoded = decodeArgs(name, specs, args);
    if (auto* err = std::get_if<QString>(&decoded))
        return respond(CommandResult::failure(*err));
    run(std::get<DecodedArgs>(decoded));
}

} // namespace

FrameworkCommands::FrameworkCommands(CommandAcl acl, WindowController& w, EventSink& events, Opener opener)
    : m_acl(std::move(acl))
{
    const auto act = [&w](void (WindowController::*fn)()) {
        return [&w, fn](const QJsonValue&, const Responder& respond) {
            (w.*fn)();
            respond(CommandResult::success());
        };
    };
    const auto query = [&w](bool (WindowController::*fn)() const) {
        return [&w, fn](const QJsonValue&, const Responder& respond) { respond(CommandResult::success((w.*fn)())); };
    };

    m_handlers[QStringLiteral("window:minimize")] = act(&WindowController::minimize);
    m_handlers[QStringLiteral("window:toggle_maximize")] = act(&WindowController::toggleMaximize);
    m_handlers[QStringLiteral("window:internal_toggle_maximize")] = act(&WindowController::toggleMaximize);
    m_handlers[QStringLiteral("window:close")] = act(&WindowController::requestClose);
    m_handlers[QStringLiteral("window:show")] = act(&WindowController::show);
    m_handlers[QStringLiteral("window:unminimize")] = act(&WindowController::unminimize);
    m_handlers[QStringLiteral("window:set_focus")] = act(&WindowController::setFocus);
    m_handlers[QStringLiteral("window:request_user_attention")] = act(&WindowController::requestUserAttention);
    m_handlers[QStringLiteral("window:is_maximized")] = query(&WindowController::isMaximized);
    m_handlers[QStringLiteral("window:is_minimized")] = query(&WindowController::isMinimized);
    m_handlers[QStringLiteral("window:is_fullscreen")] = query(&WindowController::isFullscreen);
    m_handlers[QStringLiteral("window:is_visible")] = query(&WindowController::isVisible);
    m_handlers[QStringLiteral("window:is_focused")] = query(&WindowController::isFocused);

    m_handlers[QStringLiteral("window:set_fullscreen")] = [&w](const QJsonValue& args, const Responder& respond) {
        withArgs(QStringLiteral("window:set_fullscreen"), {{QStringLiteral("value"), ArgType::Bool}}, args, respond,
                 [&](const DecodedArgs& a) {
                     w.setFullscreen(a.boolean(QStringLiteral("value")));
                     respond(CommandResult::success());
                 });
    };
    m_handlers[QStringLiteral("window:start_dragging")] = [&w](const QJsonValue&, const Responder& respond) {
        if (!w.startDragging())
            return respond(CommandResult::failure(QStringLiteral("the window manager cannot move this window")));
        respond(CommandResult::success());
    };

    m_handlers[QStringLiteral("event:emit")] = [&events](const QJsonValue& args, const Responder& respond) {
        withArgs(QStringLiteral("event:emit"), {{QStringLiteral("event"), ArgType::String}}, args, respond,
                 [&](const DecodedArgs& a) {
                     const QString event = a.string(QStringLiteral("event"));
                     if (event.isEmpty())
                         return respond(CommandResult::failure(QStringLiteral("event name must not be empty")));
                     events.emitEvent(event, args.toObject().value(QStringLiteral("payload")));
                     respond(CommandResult::success());
                 });
    };

    m_handlers[QStringLiteral("opener:open_url")] = [opener = std::move(opener)](const QJsonValue& args, const Responder& respond) {
        withArgs(QStringLiteral("opener:open_url"), {{QStringLiteral("url"), ArgType::String}}, args, respond,
                 [&](const DecodedArgs& a) {
                     const QUrl url(a.string(QStringLiteral("url")), QUrl::StrictMode);
                     if (!isOpenableExternalUrl(url))
                         return respond(CommandResult::failure(QStringLiteral("Not allowed to open url %1").arg(a.string(QStringLiteral("url")))));
                     if (!opener(url))
                         return respond(CommandResult::failure(QStringLiteral("Failed to open url %1").arg(url.toString())));
                     respond(CommandResult::success());
                 });
    };
}

void FrameworkCommands::dispatch(const QString& name, const QJsonValue& args, const Responder& respond) const
{
    if (!m_acl.allows(name))
        return respond(CommandResult::failure(notAllowed(name)));
    const auto it = m_handlers.find(name);
    if (it == m_handlers.end())
        return respond(CommandResult::failure(CommandDispatcher::notFound(name)));
    it->second(args, respond);
}

} // namespace velko
