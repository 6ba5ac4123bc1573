#pragma once

#include <QString>

#include <chrono>
#include <deque>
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
    // Called once as the application quits, with the event loop stopped:
    // gives the writes and deletes already asked for up to `limit` to land,
    // running the event loop meanwhile. Whatever has not landed by then is
    // answered failed, never done. False when something was given up.
    virtual bool finishBeforeQuit(std::chrono::milliseconds /*limit*/) { return true; }
};

// Runs a store's jobs one at a time in arrival order, so a write followed by
// a read sees the write. A job calls its `finish` once, on the caller's
// thread, synchronously or later.
class CredentialJobQueue {
public:
    using Job = std::function<void(CredentialCallback finish)>;
    enum class Kind { Read, Change }; // a change: a write or a delete

    CredentialJobQueue();
    CredentialJobQueue(const CredentialJobQueue&) = delete;
    CredentialJobQueue& operator=(const CredentialJobQueue&) = delete;

    void enqueue(Kind kind, Job start, CredentialCallback done);
    // The store's finishBeforeQuit. A slow store answers every job late, and
    // the jobs wait for each other: a sign-in saved behind a read that waits
    // on the store must still land, or be answered as not saved. Reads that
    // have not started are answered failed at once (nobody will use them);
    // one already running is waited for, as the changes behind it must
    // follow it. From then on every new job is answered failed at once.
    bool finishBeforeQuit(std::chrono::milliseconds limit);

private:
    struct Entry {
        Kind kind;
        Job start;
        CredentialCallback done;
    };
    struct Running {
        Kind kind;
        CredentialCallback done;
        bool answered = false;
    };

    void startNext();
    bool changesPending() const;

    std::deque<Entry> m_queue;
    std::shared_ptr<Running> m_running;
    bool m_quitting = false;                                 // finishBeforeQuit has begun: reads are refused
    bool m_closed = false;                                   // finishBeforeQuit is over: everything is refused
    std::function<void()> m_progress;                        // called while finishBeforeQuit waits, after each job
    std::shared_ptr<int> m_alive = std::make_shared<int>(0); // outlived by late answers of the store
};

namespace secure {

// Texts of the two failure classes of the platform store.
QString unreachableText(const QString& detail);
QString failureText(const QString& detail);
// The answer to a call the application quit before the store could carry out.
QString quitBeforeAnswerText();

} // namespace secure

namespace platform {

// The desktop's credential store for the application `service` (its identifier).
std::shared_ptr<CredentialStore> makeCredentialStore(const QString& service);

} // namespace platform

} // namespace velko
