/*
 * Carries out credential reads, writes and deletes on the Secret Service through QtKeychain jobs.
 * Each command queues a job factory in m_jobs, so its job is built and started only when the queue
 * reaches it. When a job ends, its result becomes an outcome. A missing entry, or a delete
 * reported done, is first checked against a search for locked items. Other errors go through bus
 * queries that tell an unreachable service from a failing one. Every bus call is asynchronous, and
 * its reply is watched by an object the store owns.
 */
#include "platform/linux/keychain_store.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMap>

#include <qt6keychain/keychain.h>

namespace velko {

namespace {

// The Secret Service's bus name: the name classifyFailure asks the bus about, and the destination
// of the locked-item search.
const QString kSecretsService = QStringLiteral("org.freedesktop.secrets");
// How long the lookups that tell a missing entry from a locked one, or an
// unreachable store from a failing one, may take.
constexpr int kAskTimeoutMs = 2000;
// Never written: looking it up only opens the session.
const QString kPrepareKey = QStringLiteral("prepare:connection");

} // namespace

KeychainStore::KeychainStore(QString service, QObject* parent) : QObject(parent), m_service(std::move(service))
{
    // Registered before any search is sent, so that the attribute map can be marshalled into the
    // call's arguments.
    qDBusRegisterMetaType<QMap<QString, QString>>(); // the attributes of a search
}

// If the name has an owner, the service is running and the error is its own, so it gets the
// failure text. With no owner, a service the bus can start is also a failure. Neither, or no bus
// at all, is unreachable. An error reply to the first question counts as no owner and falls
// through to the second.
void KeychainStore::classifyFailure(const QString& detail, const CredentialCallback& done)
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        done(CredentialOutcome::failed(secure::unreachableText(detail)));
        return;
    }
    // Holds the connection by value, so the inner handler can still ask the bus after this method
    // has returned.
    auto ask = [bus](const char* method, const QVariantList& args) {
        auto msg = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                  QStringLiteral("/org/freedesktop/DBus"),
                                                  QStringLiteral("org.freedesktop.DBus"), QLatin1String(method));
        msg.setArguments(args);
        return bus.asyncCall(msg, kAskTimeoutMs);
    };
    // The watchers belong to the store: if the store goes first, they go with it and `done` is
    // never called.
    auto* owner = new QDBusPendingCallWatcher(ask("NameHasOwner", {kSecretsService}), this);
    connect(owner, &QDBusPendingCallWatcher::finished, this, [this, detail, done, ask](QDBusPendingCallWatcher* w) {
        // deleteLater, because the watcher is still emitting the signal being handled.
        w->deleteLater();
        QDBusPendingReply<bool> hasOwner = *w;
        if (!hasOwner.isError() && hasOwner.value()) {
            done(CredentialOutcome::failed(secure::failureText(detail)));
            return;
        }
        auto* act = new QDBusPendingCallWatcher(ask("ListActivatableNames", {}), this);
        connect(act, &QDBusPendingCallWatcher::finished, this, [detail, done](QDBusPendingCallWatcher* w2) {
            w2->deleteLater();
            QDBusPendingReply<QStringList> names = *w2;
            // A failed listing counts as not activatable, so it ends as unreachable.
            const bool activatable = !names.isError() && names.value().contains(kSecretsService);
            done(
                CredentialOutcome::failed(activatable ? secure::failureText(detail) : secure::unreachableText(detail)));
        });
    });
}

void KeychainStore::answerUnlessLocked(const QString& key, const CredentialOutcome& outcome,
                                       const CredentialCallback& done)
{
    // The entries as the keychain library writes them to the Secret Service.
    auto msg =
        QDBusMessage::createMethodCall(kSecretsService, QStringLiteral("/org/freedesktop/secrets"),
                                       QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    msg << QVariant::fromValue(
        QMap<QString, QString>{{QStringLiteral("user"), key}, {QStringLiteral("server"), m_service}});
    // Doesn't start the Secret Service just for this check: if it isn't running, the call errors
    // and the library's outcome stands.
    msg.setAutoStartService(false);
    auto* search = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(msg, kAskTimeoutMs), this);
    connect(search, &QDBusPendingCallWatcher::finished, this, [outcome, done](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> items = *w;
        // SearchItems answers the unlocked paths first, then the locked ones. Only a locked match
        // overrides the outcome; a search error leaves it as it is.
        if (!items.isError() && !items.argumentAt<1>().isEmpty()) {
            done(CredentialOutcome::failed(secure::failureText(QStringLiteral("the keyring that holds it is locked"))));
            return;
        }
        done(outcome);
    });
}

void KeychainStore::enqueueJob(CredentialJobQueue::Kind kind, const QString& key,
                               std::function<QKeychain::Job*()> makeJob, Success succeeded, bool missingIsAnswer,
                               CredentialCallback done)
{
    // Only the factory is stored. The job is made inside the task when its turn comes, and its
    // outcome goes to `finish`, the callback the queue hands the task.
    m_jobs.enqueue(
        kind,
        [this, key, makeJob = std::move(makeJob), succeeded = std::move(succeeded),
         missingIsAnswer](const CredentialCallback& finish) {
            // The job has no parent: a reply of the secret store still on its
            // way refers to it, so it must not go down with this store at
            // shutdown. It deletes itself once finished.
            QKeychain::Job* job = makeJob();
            job->setAutoDelete(true);
            job->setInsecureFallback(false);
            // Connected before start() so the end can't be missed. With the store as context, an
            // end that arrives after the store is gone is not handled.
            connect(job, &QKeychain::Job::finished, this,
                    [this, key, succeeded, missingIsAnswer, finish](QKeychain::Job* j) {
                        switch (j->error()) {
                        case QKeychain::NoError: {
                            // write passes false for missingIsAnswer, so its done() is answered as
                            // it is; remove's done() goes through the locked-item check.
                            const CredentialOutcome outcome = succeeded(*j);
                            // A delete that found nothing it could reach ends without error too.
                            if (missingIsAnswer && outcome.kind == CredentialOutcome::Kind::Done)
                                return answerUnlessLocked(key, outcome, finish);
                            return finish(outcome);
                        }
                        // For read and remove, a missing entry becomes notFound unless the search
                        // finds it locked. For write it breaks out to classifyFailure.
                        case QKeychain::EntryNotFound:
                            if (missingIsAnswer)
                                return answerUnlessLocked(key, CredentialOutcome::notFound(), finish);
                            break;
                        case QKeychain::NoBackendAvailable:
                        case QKeychain::AccessDenied:
                            // These two are reported as unreachable at once, without asking the
                            // bus.
                            return finish(CredentialOutcome::failed(secure::unreachableText(j->errorString())));
                        default:
                            break;
                        }
                        // Every other error, and a missing entry on write, is sorted by
                        // classifyFailure using the library's error text.
                        classifyFailure(j->errorString(), finish);
                    });
            job->start();
        },
        std::move(done));
}

void KeychainStore::read(const QString& key, CredentialCallback done)
{
    enqueueJob(
        CredentialJobQueue::Kind::Read, key,
        [service = m_service, key] {
            auto* job = new QKeychain::ReadPasswordJob(service);
            job->setKey(key);
            return job;
        },
        [](QKeychain::Job& j) {
            // The factory above makes a ReadPasswordJob, so the job handed back here is one.
            return CredentialOutcome::found(static_cast<QKeychain::ReadPasswordJob&>(j).textData());
        },
        true, std::move(done));
}

void KeychainStore::prepare()
{
    // The outcome is dropped: what matters is the work the lookup does to open the library and the
    // session.
    read(kPrepareKey, [](const CredentialOutcome&) {});
}

bool KeychainStore::finishBeforeQuit(std::chrono::milliseconds limit)
{
    return m_jobs.finishBeforeQuit(limit);
}

void KeychainStore::write(const QString& key, const QString& value, CredentialCallback done)
{
    // missingIsAnswer is false here, so a write that reports the entry missing is treated as a
    // failure.
    enqueueJob(
        CredentialJobQueue::Kind::Change, key,
        [service = m_service, key, value] {
            auto* job = new QKeychain::WritePasswordJob(service);
            job->setKey(key);
            job->setTextData(value);
            return job;
        },
        [](QKeychain::Job&) { return CredentialOutcome::done(); }, false, std::move(done));
}

void KeychainStore::remove(const QString& key, CredentialCallback done)
{
    enqueueJob(
        CredentialJobQueue::Kind::Change, key,
        [service = m_service, key] {
            auto* job = new QKeychain::DeletePasswordJob(service);
            job->setKey(key);
            return job;
        },
        [](QKeychain::Job&) { return CredentialOutcome::done(); }, true, std::move(done));
}

std::shared_ptr<CredentialStore> platform::makeCredentialStore(const QString& service)
{
    // Made without a Qt parent, so the shared pointer alone decides its lifetime.
    return std::make_shared<KeychainStore>(service);
}

} // namespace velko
