/*
 * Keeps the command table, a std::map keyed by the exact command name, and answers calls against
 * it. add checks a spec and inserts it, and commands lists pointers to the stored specs. dispatch
 * looks a name up, decodes its arguments with decodeArgs and runs the body: AtOnce on the caller's
 * thread, Task on the pool with its answer posted back through the main context.
 */
#include "core/command_dispatcher.h"

#include <QMetaObject>
#include <QThreadPool>

#include <stdexcept>

namespace velko {

CommandDispatcher::CommandDispatcher(QObject* mainContext, QThreadPool* pool) : m_mainContext(mainContext), m_pool(pool)
{
}

void CommandDispatcher::add(CommandSpec spec)
{
    // Refusing a null body here lets dispatch call spec.body without checking it.
    if (spec.name.isEmpty() || !spec.body)
        throw std::logic_error("a command needs a name and a body");
    // Copied first: spec is moved into the map next, but the error text still needs the name.
    const QString name = spec.name;
    if (!m_commands.emplace(name, std::move(spec)).second)
        throw std::logic_error("command added twice: " + name.toStdString());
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
    // The QPointer makes a task that finishes after the main context object is gone drop its
    // answer instead of posting it.
    Responder onMain = [context, respond = std::move(respond)](const CommandResult& r) {
        if (!context)
            return;
        QMetaObject::invokeMethod(
            context, [respond, r] { respond(r); }, Qt::QueuedConnection);
    };
    // The task captures its own copies of name, specs and body, so the worker thread never reads
    // the spec stored in the map.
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
