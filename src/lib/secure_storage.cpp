/*
 * Registers the secure_get, secure_set and secure_delete commands, each of which checks its key
 * (and, for secure_set, the value's size) and then passes the work to a CredentialStore, answering
 * from the store's callback. A key must start with one of three namespaces before its first colon
 * and stay within a byte limit. The secure namespace also builds the per-key Windows credential
 * name and the two error texts.
 */
#include "secure_storage.h"

namespace velko {

namespace secure {

std::optional<QString> keyError(const QString& key)
{
    // section takes the text before the first colon, or the whole key when it has none; e.g.
    // "e2e:device" gives "e2e", and a bare "e2e" passes too.
    const QString ns = key.section(QLatin1Char(':'), 0, 0);
    const bool allowedNs = ns == QLatin1String("refresh_token") || ns == QLatin1String("server_url_token")
        || ns == QLatin1String("e2e");
    // The limit counts UTF-8 bytes, so a key made of non-ASCII characters reaches it with fewer
    // characters.
    if (!allowedNs || key.toUtf8().size() > kMaxKeyBytes)
        return QStringLiteral("key not allowed");
    return std::nullopt;
}

QString windowsCredentialTarget(const QString& key, const QString& identifier)
{
    // E.g. key "refresh_token:a" with identifier "app" gives "refresh_token:a.app".
    return key + QLatin1Char('.') + identifier;
}

QString unreachableText(const QString& detail)
{
    return QStringLiteral("Couldn't access platform secure storage: ") + detail;
}

QString failureText(const QString& detail)
{
    return QStringLiteral("Platform secure storage failure: ") + detail;
}

} // namespace secure

// Each handler's lambda holds its own copy of the store pointer, so the store stays alive while
// any handler does.
void registerSecureStorageCommands(CommandDispatcher& dispatcher, std::shared_ptr<CredentialStore> store)
{
    dispatcher.add({QStringLiteral("secure_get"),
                    {{QStringLiteral("key"), ArgType::String}},
                    RunMode::AtOnce,
                    [store](const DecodedArgs& args, Responder respond) {
                        const QString key = args.string(QStringLiteral("key"));
                        // An invalid key is answered at once and never reaches the store.
                        if (auto err = secure::keyError(key))
                            return respond(CommandResult::failure(*err));
                        // respond is copied into the store's callback, so the answer is sent
                        // whenever the store reports, not necessarily before this handler returns.
                        store->read(key, [respond](const CredentialOutcome& o) {
                            switch (o.kind) {
                            case CredentialOutcome::Kind::Found:
                                return respond(CommandResult::success(o.value));
                            case CredentialOutcome::Kind::NotFound:
                            // A missing key is answered as success with no value rather than as an
                            // error; Done is answered the same way.
                            case CredentialOutcome::Kind::Done:
                                return respond(CommandResult::success());
                            case CredentialOutcome::Kind::Failed:
                                return respond(CommandResult::failure(o.error));
                            }
                        });
                    }});

    dispatcher.add({QStringLiteral("secure_set"),
                    {{QStringLiteral("key"), ArgType::String}, {QStringLiteral("value"), ArgType::String}},
                    RunMode::AtOnce,
                    [store](const DecodedArgs& args, Responder respond) {
                        const QString key = args.string(QStringLiteral("key"));
                        const QString value = args.string(QStringLiteral("value"));
                        // The value is checked before the key: an over-long value is
                        // reported as such whatever its key.
                        if (value.toUtf8().size() > secure::kMaxValueBytes)
                            return respond(CommandResult::failure(QStringLiteral("value too large")));
                        if (auto err = secure::keyError(key))
                            return respond(CommandResult::failure(*err));
                        // Every outcome except Failed is answered as success.
                        store->write(key, value, [respond](const CredentialOutcome& o) {
                            if (o.kind == CredentialOutcome::Kind::Failed)
                                return respond(CommandResult::failure(o.error));
                            respond(CommandResult::success());
                        });
                    }});

    dispatcher.add({QStringLiteral("secure_delete"),
                    {{QStringLiteral("key"), ArgType::String}},
                    RunMode::AtOnce,
                    [store](const DecodedArgs& args, Responder respond) {
                        const QString key = args.string(QStringLiteral("key"));
                        if (auto err = secure::keyError(key))
                            return respond(CommandResult::failure(*err));
                        store->remove(key, [respond](const CredentialOutcome& o) {
                            if (o.kind == CredentialOutcome::Kind::Failed)
                                return respond(CommandResult::failure(o.error));
                            respond(CommandResult::success()); // deleted, or nothing to delete
                        });
                    }});
}

} // namespace velko
