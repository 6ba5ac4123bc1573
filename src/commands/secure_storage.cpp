#include "commands/secure_storage.h"

#include "core/startup_trace.h"

#include <QElapsedTimer>

#include <stdexcept>

namespace velko {

namespace secure {

std::optional<QString> keyError(const QString& key)
{
    const QString ns = key.section(QLatin1Char(':'), 0, 0);
    const bool allowedNs =
        ns == QLatin1String("refresh_token") || ns == QLatin1String("server_url_token") || ns == QLatin1String("e2e");
    if (!allowedNs || key.toUtf8().size() > kMaxKeyBytes || !storableText(key))
        return QStringLiteral("key not allowed");
    return std::nullopt;
}

bool storableText(const QString& text)
{
    return !text.contains(QChar(0)) && text.isValidUtf16();
}

QString unstorableValueText()
{
    return QStringLiteral("value not allowed: it contains a NUL character or a lone surrogate");
}

QString windowsCredentialTarget(const QString& key, const QString& identifier)
{
    return key + QLatin1Char('.') + identifier;
}

} // namespace secure

namespace {

// With the start-up trace on, a command's arrival and its answer become two
// steps, so a start's wait for its stored session splits into the bridge's
// part and the store's. Only the key's namespace and the kind of answer are
// written: never the rest of the key, never a value.
Responder traced(const QString& command, const QString& key, Responder respond)
{
    if (!startupTrace().isInfoEnabled())
        return respond;
    const QString what = command + QLatin1Char(' ') + key.section(QLatin1Char(':'), 0, 0);
    traceStartupStep(what + QStringLiteral(" asked"));
    QElapsedTimer clock;
    clock.start();
    return [what, clock, respond = std::move(respond)](const CommandResult& r) {
        const QString kind = !r.ok                      ? QStringLiteral("failed")
            : r.value.isNull() || r.value.isUndefined() ? QStringLiteral("null")
                                                        : QStringLiteral("found");
        traceStartupStep(QStringLiteral("%1 answered %2 in %3 us").arg(what, kind).arg(clock.nsecsElapsed() / 1000));
        respond(r);
    };
}

// Writing and deleting answer null (a missing entry included) or the store's error.
CredentialCallback answerNull(Responder respond)
{
    return [respond = std::move(respond)](const CredentialOutcome& o) {
        if (o.kind == CredentialOutcome::Kind::Failed)
            return respond(CommandResult::failure(o.error));
        respond(CommandResult::success());
    };
}

} // namespace

void addSecureStorageCommands(CommandDispatcher& commands, const CommandServices& services)
{
    if (!services.credentials)
        throw std::logic_error("the secure storage commands need a credential store");
    const std::shared_ptr<CredentialStore> store = services.credentials;
    // Refuses a key outside the three namespaces before the store is touched.
    const auto keyed = [store](const QString& name, void (*act)(CredentialStore&, const QString&, Responder)) {
        return [store, name, act](const DecodedArgs& args, Responder respond) {
            const QString key = args.string(QStringLiteral("key"));
            if (auto err = secure::keyError(key))
                return respond(CommandResult::failure(*err));
            act(*store, key, traced(name, key, std::move(respond)));
        };
    };

    commands.add(QStringLiteral("secure_get"), {{QStringLiteral("key"), ArgType::String}},
                 keyed(QStringLiteral("secure_get"), [](CredentialStore& s, const QString& key, Responder respond) {
                     s.read(key, [respond = std::move(respond)](const CredentialOutcome& o) {
                         if (o.kind == CredentialOutcome::Kind::Failed)
                             return respond(CommandResult::failure(o.error));
                         if (o.kind == CredentialOutcome::Kind::Found)
                             return respond(CommandResult::success(o.value));
                         respond(CommandResult::success()); // no entry: null
                     });
                 }));

    commands.add(QStringLiteral("secure_set"),
                 {{QStringLiteral("key"), ArgType::String}, {QStringLiteral("value"), ArgType::String}},
                 [store](const DecodedArgs& args, Responder respond) {
                     const QString key = args.string(QStringLiteral("key"));
                     const QString value = args.string(QStringLiteral("value"));
                     // The value is checked before the key: an over-long value is
                     // reported as such whatever its key.
                     if (value.toUtf8().size() > secure::kMaxValueBytes)
                         return respond(CommandResult::failure(QStringLiteral("value too large")));
                     if (!secure::storableText(value))
                         return respond(CommandResult::failure(secure::unstorableValueText()));
                     if (auto err = secure::keyError(key))
                         return respond(CommandResult::failure(*err));
                     store->write(key, value,
                                  answerNull(traced(QStringLiteral("secure_set"), key, std::move(respond))));
                 });

    commands.add(QStringLiteral("secure_delete"), {{QStringLiteral("key"), ArgType::String}},
                 keyed(QStringLiteral("secure_delete"), [](CredentialStore& s, const QString& key, Responder respond) {
                     s.remove(key, answerNull(std::move(respond)));
                 }));
}

} // namespace velko
