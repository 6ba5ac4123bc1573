#pragma once

#include "core/command_args.h"

#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <vector>

class QThreadPool;

namespace velko {

// The answer to one command: a JSON value, or a plain error text.
struct CommandResult {
    bool ok = true;
    QJsonValue value;
    QString error;

    static CommandResult success(QJsonValue v = QJsonValue::Null) { return {true, std::move(v), {}}; }
    static CommandResult failure(QString text) { return {false, QJsonValue::Null, std::move(text)}; }
};

using Responder = std::function<void(const CommandResult&)>;

enum class RunMode {
    AtOnce, // on the main thread, inside the handler (may answer later, e.g. after an async job)
    Task,   // decoded and run on the worker pool; the answer is delivered on the main thread
};

using CommandBody = std::function<void(const DecodedArgs&, Responder)>;

struct CommandSpec {
    QString name;
    std::vector<ArgSpec> args;
    RunMode mode = RunMode::AtOnce;
    CommandBody body;
};

// The table of every command the page can call. Each command file adds its
// commands, with their argument specs, in one place (see commands/commands.cpp);
// a name nobody added is not found. Dispatching matches the exact name,
// decodes the arguments in table order and runs the body. Tasks run on `pool`;
// their answers are posted back to `mainContext`'s thread.
class CommandDispatcher {
public:
    CommandDispatcher(QObject* mainContext, QThreadPool* pool);

    // Adds a command; a name added twice is a programming error (throws).
    void add(CommandSpec spec);
    // Adds a command that runs on the main thread / on the worker pool.
    void add(QString name, std::vector<ArgSpec> args, CommandBody body)
    {
        add(CommandSpec{std::move(name), std::move(args), RunMode::AtOnce, std::move(body)});
    }
    void addTask(QString name, std::vector<ArgSpec> args, CommandBody body)
    {
        add(CommandSpec{std::move(name), std::move(args), RunMode::Task, std::move(body)});
    }
    bool has(const QString& name) const { return m_commands.count(name) != 0; }
    std::vector<const CommandSpec*> commands() const;

    void dispatch(const QString& name, const QJsonValue& args, Responder respond) const;

    static QString notFound(const QString& name) { return QStringLiteral("Command %1 not found").arg(name); }

private:
    QPointer<QObject> m_mainContext;
    QThreadPool* m_pool;
    std::map<QString, CommandSpec> m_commands;
};

} // namespace velko
