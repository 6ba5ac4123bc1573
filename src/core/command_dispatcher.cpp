#include "core/command_dispatcher.h"

#include <QMetaObject>
#include <QThreadPool>

#include <stdexcept>

namespace velko {

const QStringList& programCommandNames()
{
    static const QStringList names{
        QStringLiteral("app_info"),       QStringLiteral("net_probe"),         QStringLiteral("set_badge"),
        QStringLiteral("secure_get"),     QStringLiteral("secure_set"),        QStringLiteral("hotkeys_set"),
        QStringLiteral("games_watch"),    QStringLiteral("notify_show"),       QStringLiteral("idle_seconds"),
        QStringLiteral("notify_clear"),   QStringLiteral("update_check"),      QStringLiteral("secure_delete"),
        QStringLiteral("app_audio_list"), QStringLiteral("app_audio_stop"),    QStringLiteral("update_install"),
        QStringLiteral("app_audio_start"), QStringLiteral("update_download"), QStringLiteral("hotkeys_listening"),
        QStringLiteral("set_close_to_tray"),
    };
    return names;
}

CommandDispatcher::CommandDispatcher(QObject* mainContext, QThreadPool* pool)
    : m_mainContext(mainContext), m_pool(pool)
{
}

void CommandDispatcher::add(CommandSpec spec)
{
    if (!programCommandNames().contains(spec.name))
        throw std::logic_error("not a program command: " + spec.name.toStdString());
    const QString name = spec.name;
    m_commands.insert_or_assign(name, std::move(spec));
}

std::vector<const CommandSpec*> CommandDispatcher::commands() const
{
    std::vector<const CommandSpec*> out;
    for (const auto& [name, spec] : m_commands)
        out.push_back(&spec);
    return out;
}

void CommandDispatcher::dispatch(const QString& name, const QJsonValue& args, Responder respond) const
{
    const auto it = m_commands.find(name);
    if (it == m_commands.end()) {
        respond(CommandResult::failure(notFound(name)));
        return;
    }
    const CommandSpec& spec = it->second;

    if (spec.mode == RunMode::AtOnce) {
        auto decoded = decodeArgs(spec.name, spec.args, args);
        if (auto* err = std::get_if<QString>(&decoded)) {
            respond(CommandResult::failure(*err));
            return;
        }
        spec.body(std::get<DecodedArgs>(decoded), std::move(respond));
        return;
    }

    // A task decodes and works off the main thread; its answer is handed back
    // to the main thread so callers never see a worker thread.
    QPointer<QObject> context = m_mainContext;
    Responder onMain = [context, respond = std::move(respond)](const CommandResult& r) {
        if (!context)
            return;
        QMetaObject::invokeMethod(context, [respond, r] { respond(r); }, Qt::QueuedConnection);
    };
    m_pool->start([name = spec.name, specs = spec.args, body = spec.body, args, onMain] {
        auto decoded = decodeArgs(name, specs, args);
        if (auto* err = std::get_if<QString>(&decoded)) {
            onMain(CommandResult::failure(*err));
            return;
        }
        body(std::get<DecodedArgs>(decoded), onMain);
    });
}

} // namespace velko
