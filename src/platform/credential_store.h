#pragma once

#include <QString>

#include <functional>
#include <memory>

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
    // Opens the way to the store before the first operation needs it (its
    // first answer costs a connection and a session); nothing to do by default.
    virtual void prepare() { }
};

namespace secure {

// Texts of the two failure classes of the platform store.
QString unreachableText(const QString& detail);
QString failureText(const QString& detail);

} // namespace secure

namespace platform {

// The desktop's credential store for the application `service` (its identifier).
std::shared_ptr<CredentialStore> makeCredentialStore(const QString& service);

} // namespace platform

} // namespace velko
