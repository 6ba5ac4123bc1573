#include "commands/secure_storage.h"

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
    const auto keyed = [store](void (*act)(CredentialStore&, const QString&, Responder)) {
        return [store, act](const DecodedArgs& args, Responder respond) {
            const QString key = args.string(QStringLiteral("key"));
            if (auto err = secure::keyError(key))
                return respond(CommandResult::failure(*err));
            act(*store, key, std::move(respond));
        };
    };

    commands.add(QStringLiteral("secure_get"), {{QStringLiteral("key"), ArgType::String}},
                 keyed([](CredentialStore& s, const QString& key, Responder respond) {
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
                     store->write(key, value, answerNull(std::move(respond)));
                 });

    commands.add(QStringLiteral("secure_delete"), {{QStringLiteral("key"), ArgType::String}},
                 keyed([](CredentialStore& s, const QString& key, Responder respond) {
                     s.remove(key, answerNull(std::move(respond)));
                 }));
}

} // namespace velko
