#pragma once

#include "core/command_dispatcher.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velko {

// What a credential-store operation came to.
struct CredentialOutcome {
    enum class Kind { Found, Done, NotFound, Failed };
    Kind kind = Kind::Done;
    QString value; // Found: the secret
    QString error; // Failed: the text the page gets

    static CredentialOutcome found(QString v) { return {Kind::Found, std::move(v), {}}; }
    static CredentialOutcome done() { return {Kind::Done, {}, {}}; }
    static CredentialOutcome notFound() { return {Kind::NotFound, {}, {}}; }
    static CredentialOutcome failed(QString e) { return {Kind::Failed, {}, std::move(e)}; }
};

using CredentialCallback = std::function<void(const CredentialOutcome&)>;

// The system's credential store, one entry per key under the application's
// service name. Operations never block the caller; callbacks arrive on the
// caller's thread.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual void read(const QString& key, CredentialCallback done) = 0;
    virtual void write(const QString& key, const QString& value, CredentialCallback done) = 0;
    virtual void remove(const QString& key, CredentialCallback done) = 0;
};

namespace secure {

inline constexpr int kMaxKeyBytes = 200;
inline constexpr int kMaxValueBytes = 4096;

// "key not allowed" unless the key's namespace (the text before the first ":",
// or the whole key) is one of refresh_token, server_url_token, e2e and the key
// is at most 200 bytes of UTF-8.
std::optional<QString> keyError(const QString& key);

// The target name a Windows generic credential for `key` carries.
QString windowsCredentialTarget(const QString& key, const QString& identifier);

// Texts of the two failure classes of the platform store.
QString unreachableText(const QString& detail);
QString failureText(const QString& detail);

} // namespace secure

// Registers secure_get, secure_set and secure_delete.
void registerSecureStorageCommands(CommandDispatcher& dispatcher, std::shared_ptr<CredentialStore> store);

} // namespace velko
