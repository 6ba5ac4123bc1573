/*
 * Runs a piece of work on a fresh pthread with a chosen stack size and blocks until it ends. Any
 * exception is caught on that thread and copied back through a Job record that lives on the
 * caller's stack.
 */
#include "core/big_stack_thread.h"

#include <pthread.h>

#include <exception>

namespace velko {

namespace {

struct Job {
    const std::function<void()>* work;
    std::string fault;
    bool faulted = false;
};

// Catches everything, so no exception leaves the thread function; a message-less throw is reported
// as "unknown fault".
void* runJob(void* arg)
{
    auto* job = static_cast<Job*>(arg);
    try {
        (*job->work)();
    } catch (const std::exception& e) {
        job->faulted = true;
        job->fault = e.what();
    } catch (...) {
        job->faulted = true;
        job->fault = "unknown fault";
    }
    return nullptr;
}

} // namespace

bool runOnThreadWithStack(std::size_t stackBytes, const std::function<void()>& work, std::string& fault, bool& faulted)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    // job stays on this stack frame, and the join below keeps it alive for as long as the thread
    // uses it.
    Job job{&work, {}, false};
    pthread_t thread;
    const bool created =
        pthread_attr_setstacksize(&attr, stackBytes) == 0 && pthread_create(&thread, &attr, &runJob, &job) == 0;
    // The attributes are released whether or not creation succeeded.
    pthread_attr_destroy(&attr);
    if (!created)
        return false;
    pthread_setname_np(thread, "app-context");
    pthread_join(thread, nullptr);
    // Read only after the join, once the thread has finished writing the record.
    fault = std::move(job.fault);
    faulted = job.faulted;
    return true;
}

} // namespace velko
