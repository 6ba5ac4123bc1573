#pragma once

#include "core/command_args.h"

#include <QJsonValue>
#include <QPointer>
#include <QObject>
#include <QString>
#include <QStringList>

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

// The program's own command names (the bridge's full set). Only commands whose
// body exists are registered with the dispatcher; the rest are not found.
const QStringList& programCommandNames();

// Matches a program command by exact name, decodes its arguments in table
// order and runs it. Tasks run on `pool`; their answers are posted back to
// `mainContext`'s thread.
class CommandDispatcher {
public:
    CommandDispatcher(QObject* mainContext, QThreadPool* pool);

    void add(CommandSpec spec);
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
