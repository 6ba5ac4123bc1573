#pragma once

#include "platform/credential_store.h"

#include <QObject>
#include <QString>

#include <functional>

namespace QKeychain {
class Job;
}

namespace velko {

// CredentialStore on the desktop's Secret Service (through QtKeychain):
// service = the application identifier, key = the secure-storage key. Jobs
// run asynchronously, one at a time in arrival order (CredentialJobQueue).
// There is no file fallback: with no Secret Service the commands answer the
// "Couldn't access platform secure storage" text.
class KeychainStore final : public QObject, public CredentialStore {
    Q_OBJECT
public:
    explicit KeychainStore(QString service, QObject* parent = nullptr);

    void read(const QString& key, CredentialCallback done) override;
    void write(const QString& key, const QString& value, CredentialCallback done) override;
    void remove(const QString& key, CredentialCallback done) override;
    // Looks up an entry that is never written, so that the library, its bus
    // connection and the Secret Service session are up when the page asks.
    void prepare() override;
    bool finishBeforeQuit(std::chrono::milliseconds limit) override;

private:
    // What a job that ended without error came to (read: the secret).
    using Success = std::function<CredentialOutcome(QKeychain::Job&)>;

    // Queues `job` (made when its turn comes) and maps its end to an outcome.
    // A missing entry is an answer for reading and deleting, a failure otherwise.
    void enqueueJob(CredentialJobQueue::Kind kind, const QString& key, std::function<QKeychain::Job*()> makeJob,
                    Success succeeded, bool missingIsAnswer, CredentialCallback done);
    // The library reports an entry in a locked keyring (its unlock prompt
    // dismissed, or none could be shown) as missing, and a delete that could
    // not reach it as done: answered so, the page would take a stored session
    // for none and a sign-out for done. `outcome` stands unless the Secret
    // Service still holds a locked entry for `key`.
    void answerUnlessLocked(const QString& key, const CredentialOutcome& outcome, const CredentialCallback& done);
    // Tells an unreachable Secret Service from other failures, without blocking.
    void classifyFailure(const QString& detail, const CredentialCallback& done);

    QString m_service;
    CredentialJobQueue m_jobs;
};

} // namespace velko
