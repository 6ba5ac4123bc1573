/*
 * Registers hotkeys_set and hotkeys_listening over a shared KeyWatcher and a HotkeyMatcher. The
 * watcher feeds raw key edges to the matcher through a weakly held handler. The matcher turns
 * those edges into binding presses and releases, and each one is posted to the main thread as a
 * "hotkey" event on the event sink. hotkeys_set replaces the matcher's bindings first and then
 * starts or stops the watcher; when the page goes away, the bindings are dropped without events
 * and the watcher stops. Nothing is registered when there is no watcher.
 */
#include "commands/hotkey_commands.h"

#include "commands/hotkey_matcher.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>

namespace velko {

namespace {

bool validKey(const Bind& b)
{
    // Only codes 1 through 254 pass, so a list with any code outside that range, such as 0 or 255,
    // is refused whole before the matcher or watcher changes.
    return b.vk >= 1 && b.vk <= 254;
}

} // namespace

void addHotkeyCommands(CommandDispatcher& commands, const CommandServices& services)
{
    const std::shared_ptr<KeyWatcher> watcher = services.keyWatcher;
    if (!watcher)
        return;
    EventSink* events = services.events;
    // The sink may be a QObject that goes away before the watcher's thread ends.
    QPointer<QObject> sinkObject = dynamic_cast<QObject*>(events);
    // Remembers whether the sink was a QObject at all, so a plain sink, whose QPointer is null
    // from the start, is not mistaken for one that has been destroyed.
    const bool tracked = !sinkObject.isNull();
    // Edges arrive on the watcher's thread; events leave from the main thread,
    // in the order they were matched.
    auto matcher = std::make_shared<HotkeyMatcher>([events, sinkObject, tracked](std::uint32_t id, bool down) {
        if (!events)
            return;
        // Posting to the application object with Qt::QueuedConnection runs the emit on the main
        // thread's event loop, and queued calls run in posting order, so presses and releases
        // reach the page in the order the matcher produced them.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [events, sinkObject, tracked, id, down] {
                // This is checked at delivery rather than at posting, because the sink can be
                // destroyed while the call waits in the queue.
                if (tracked && sinkObject.isNull())
                    return;
                events->emitEvent(
                    QStringLiteral("hotkey"),
                    QJsonObject{{QStringLiteral("id"), static_cast<double>(id)}, {QStringLiteral("down"), down}});
            },
            Qt::QueuedConnection);
    });
    // The handler holds the matcher weakly, so once every owner of the matcher is gone, late edges
    // from the watcher are dropped instead of keeping the matcher alive.
    const RawKeyHandler onKey = [weak = std::weak_ptr<HotkeyMatcher>(matcher)](std::uint32_t vk, bool press) {
        if (auto m = weak.lock())
            m->onRawKey(vk, press);
    };

    commands.add(QStringLiteral("hotkeys_set"), {{QStringLiteral("binds"), ArgType::Binds}},
                 [watcher, matcher, onKey](const DecodedArgs& args, const Responder& respond) {
                     auto binds = args.binds(QStringLiteral("binds"));
                     if (!std::all_of(binds.begin(), binds.end(), validKey))
                         return respond(CommandResult::failure(QStringLiteral("invalid key")));
                     // Without a watcher every key stays in the window: say so
                     // for any list, so the page keeps its in-app keys.
                     if (!watcher->available())
                         return respond(CommandResult::failure(keysUnavailableText()));
                     const bool any = !binds.empty();
                     // The set is replaced before the watcher is started or stopped, so bindings
                     // that were down get their release events even when the new list is empty.
                     matcher->replace(binds);
                     if (any) {
                         // The watcher is asked to watch mouse buttons too only when some binding
                         // uses a code that isWatchedButton accepts.
                         const bool buttons = std::any_of(binds.begin(), binds.end(),
                                                          [](const Bind& b) { return isWatchedButton(b.vk); });
                         if (!watcher->start(onKey, buttons))
                             return respond(CommandResult::failure(keysUnavailableText()));
                     } else {
                         // replace has already released every binding; forgetHeld clears the
                         // held-key list so that modifiers still listed from before the stop do
                         // not count when the watcher starts again.
                         watcher->stop();
                         matcher->forgetHeld();
                     }
                     respond(CommandResult::success());
                 });
    commands.add(QStringLiteral("hotkeys_listening"), {}, [watcher](const DecodedArgs&, const Responder& respond) {
        respond(CommandResult::success(watcher->listening()));
    });

    if (services.whenPageGone) {
        services.whenPageGone([watcher, matcher] {
            // The set is forgotten without release events, which would otherwise reach the next
            // page, and then the watcher stops.
            matcher->dropSilently();
            watcher->stop();
        });
    }
}

} // namespace velko
