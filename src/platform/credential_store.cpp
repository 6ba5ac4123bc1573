/*
 * Runs credential-store jobs one at a time and answers each caller exactly once. enqueue appends a
 * job and starts it when none is running; startNext hands the job a finish callback, and that
 * callback answers the caller and starts the next job. The running job is a Running record shared
 * by the queue and its finish callback, and its answered flag settles which of a late store answer
 * or a give-up at quit gets through. finishBeforeQuit refuses reads and runs a local event loop
 * until the changes drain or the limit passes. It then closes the queue and fails whatever is
 * left.
 */
#include "platform/credential_store.h"

#include <QEventLoop>
#include <QTimer>

namespace velko {

namespace secure {

QString unreachableText(const QString& detail)
{
    return QStringLiteral("Couldn't access platform secure storage: ") + detail;
}

QString failureText(const QString& detail)
{
    return QStringLiteral("Platform secure storage failure: ") + detail;
}

QString quitBeforeAnswerText()
{
    return failureText(QStringLiteral("the application quit before the secret store answered"));
}

} // namespace secure

CredentialJobQueue::CredentialJobQueue() = default;

void CredentialJobQueue::enqueue(Kind kind, Job start, CredentialCallback done)
{
    // Refused jobs are answered synchronously, inside enqueue, and never queued.
    if (m_closed || (m_quitting && kind == Kind::Read))
        return done(CredentialOutcome::failed(secure::quitBeforeAnswerText()));
    m_queue.push_back({kind, std::move(start), std::move(done)});
    if (!m_running)
        startNext();
}

void CredentialJobQueue::startNext()
{
    // Cleared first, so an empty queue leaves nothing counted as running.
    m_running.reset();
    while (!m_queue.empty()) {
        Entry next = std::move(m_queue.front());
        m_queue.pop_front();
        if (m_quitting && next.kind == Kind::Read) {
            next.done(CredentialOutcome::failed(secure::quitBeforeAnswerText()));
            continue;
        }
        auto running = std::make_shared<Running>(Running{next.kind, std::move(next.done)});
        m_running = running;
        const std::weak_ptr<int> alive = m_alive;
        // A job that calls finish synchronously makes startNext recurse from inside start before
        // this call returns.
        next.start([this, alive, running](const CredentialOutcome& outcome) {
            // Already answered as given up at quit: the late answer is dropped.
            if (running->answered)
                return;
            running->answered = true;
            running->done(outcome);
            // An expired weak pointer means the queue itself is gone; a different m_running means
            // finishBeforeQuit already gave up on this job.
            if (alive.expired() || m_running != running)
                return;
            startNext();
            // Only set while finishBeforeQuit waits, so it can stop its loop once no changes are
            // pending.
            if (m_progress)
                m_progress();
        });
        return;
    }
}

bool CredentialJobQueue::changesPending() const
{
    // Only changes are left in the queue once quitting has begun; a read
    // still running is waited for only while changes stand behind it.
    return !m_queue.empty() || (m_running && !m_running->answered && m_running->kind == Kind::Change);
}

bool CredentialJobQueue::finishBeforeQuit(std::chrono::milliseconds limit)
{
    m_quitting = true;
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if (it->kind == Kind::Read) {
            const CredentialCallback done = std::move(it->done);
            it = m_queue.erase(it);
            done(CredentialOutcome::failed(secure::quitBeforeAnswerText()));
        } else {
            ++it;
        }
    }
    if (changesPending()) {
        QEventLoop loop;
        QTimer limitTimer;
        limitTimer.setSingleShot(true);
        QObject::connect(&limitTimer, &QTimer::timeout, &loop, &QEventLoop::quit);
        // The loop is captured by reference; clearing m_progress right after exec keeps it from
        // outliving the loop.
        m_progress = [this, &loop] {
            if (!changesPending())
                loop.quit();
        };
        limitTimer.start(limit);
        loop.exec();
        m_progress = nullptr;
    }
    // Closed before the give-up answers, so any job enqueued from inside a done callback is
    // refused at once.
    m_closed = true;
    // Measured before the give-up, which would otherwise make every case look landed.
    const bool landed = !changesPending();
    // Given up: answered as failed, so nothing is taken for saved.
    if (m_running && !m_running->answered) {
        m_running->answered = true;
        m_running->done(CredentialOutcome::failed(secure::quitBeforeAnswerText()));
    }
    m_running.reset();
    // Swapped out first, so the answers below never run while m_queue is being walked.
    std::deque<Entry> left;
    left.swap(m_queue);
    for (auto& e : left)
        e.done(CredentialOutcome::failed(secure::quitBeforeAnswerText()));
    return landed;
}

} // namespace velko
