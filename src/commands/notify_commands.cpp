/*
 * Registers notify_show, notify_clear and set_badge on top of the notifier, badge and launcher
 * services. Each service is optional: a missing one turns its part into a no-op while the command
 * still succeeds. notify_show decodes its note with decodeNote, and set_badge turns its overlay
 * and tray bytes into pictures with badgeImage.
 */
#include "commands/notify_commands.h"

#include "commands/notification_logic.h"

namespace velko {

void addNotifyCommands(CommandDispatcher& commands, const CommandServices& services)
{
    // The page's notifications end with its document: their clicks and
    // replies were routed by the page that is gone, and one typed before the
    // next page listens would be lost.
    if (services.whenPageGone && services.notifier)
        services.whenPageGone([notifier = services.notifier] { notifier->clearAll(); });

    commands.add(QStringLiteral("notify_show"), {{QStringLiteral("note"), ArgType::Json}},
                 [notifier = services.notifier](const DecodedArgs& args, const Responder& respond) {
                     auto decoded = decodeNote(args.json(QStringLiteral("note")));
                     // A decode failure wraps the reason, as in "invalid args `note` for command
                     // `notify_show`: missing field `title`".
                     if (auto* reason = std::get_if<QString>(&decoded))
                         return respond(CommandResult::failure(
                             QStringLiteral("invalid args `note` for command `notify_show`: %1").arg(*reason)));
                     // Decoding runs even when there is no notifier, so a malformed note is
                     // refused either way.
                     if (notifier)
                         notifier->show(std::get<Note>(decoded));
                     respond(CommandResult::success());
                 });

    commands.add(QStringLiteral("notify_clear"), {{QStringLiteral("tag"), ArgType::String}},
                 [notifier = services.notifier](const DecodedArgs& args, const Responder& respond) {
                     if (notifier)
                         notifier->clear(args.string(QStringLiteral("tag")));
                     respond(CommandResult::success());
                 });

    commands.add(QStringLiteral("set_badge"),
                 {{QStringLiteral("count"), ArgType::U32},
                  {QStringLiteral("overlay"), ArgType::OptionalBytes},
                  {QStringLiteral("tray"), ArgType::OptionalBytes},
                  {QStringLiteral("size"), ArgType::U32}},
                 [services](const DecodedArgs& args, const Responder& respond) {
                     const std::uint32_t count = args.u32(QStringLiteral("count"));
                     const std::uint32_t size = args.u32(QStringLiteral("size"));
                     // Both pictures share one size; bytes whose count is not size × size × 4 give
                     // no picture rather than a failure, so size 16, for example, needs exactly
                     // 1024 bytes.
                     if (services.showBadge)
                         services.showBadge(BadgeUpdate{count, badgeImage(args.bytes(QStringLiteral("overlay")), size),
                                                        badgeImage(args.bytes(QStringLiteral("tray")), size)});
                     // The launcher count is set whether or not either picture decoded.
                     if (services.launcher)
                         services.launcher->setCount(count);
                     respond(CommandResult::success());
                 });
}

} // namespace velko
