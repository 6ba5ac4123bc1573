#include "platform/credential_store.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

using namespace velko;
using namespace std::chrono_literals;
using Kind = CredentialJobQueue::Kind;

namespace {

// (name, what it was answered), in the order the answers came.
using Answers = std::vector<std::pair<std::string, std::string>>;

// Jobs of a store the test answers by hand: each records that it started and
// keeps its `finish` for the test (or a timer) to call.
struct SlowStore {
    CredentialJobQueue::Job job(const QString& name)
    {
        return [this, name](const CredentialCallback& finish) {
            started.push_back(name.toStdString());
            finishes[name] = finish;
            // Lands a moment after it starts, as over the bus.
            if (landsByItself.contains(name))
                QTimer::singleShot(10ms, [finish] { finish(CredentialOutcome::done()); });
        };
    }
    CredentialCallback answer(const QString& name)
    {
        return [this, name](const CredentialOutcome& o) { answers.emplace_back(name, o); };
    }
    void add(CredentialJobQueue& queue, Kind kind, const QString& name)
    {
        queue.enqueue(kind, job(name), answer(name));
    }
    // name: done / found <value> / none / the failure text, in the order they came.
    Answers answered() const
    {
        Answers out;
        for (const auto& [name, o] : answers) {
            const QString what = o.kind == CredentialOutcome::Kind::Failed ? o.error
                : o.kind == CredentialOutcome::Kind::Found                 ? QStringLiteral("found ") + o.value
                : o.kind == CredentialOutcome::Kind::NotFound              ? QStringLiteral("none")
                                                                           : QStringLiteral("done");
            out.emplace_back(name.toStdString(), what.toStdString());
        }
        return out;
    }

    QStringList landsByItself;
    std::vector<std::string> started; // names, as text gtest prints
    std::map<QString, CredentialCallback> finishes;
    std::vector<std::pair<QString, CredentialOutcome>> answers;
};

const std::string kGivenUp = secure::quitBeforeAnswerText().toStdString();

TEST(CredentialJobQueue, RunsOneJobAtATimeInArrivalOrder)
{
    CredentialJobQueue queue;
    SlowStore store;
    store.add(queue, Kind::Change, "write");
    store.add(queue, Kind::Read, "read");
    EXPECT_EQ(store.started, (std::vector<std::string>{"write"}));
    store.finishes["write"](CredentialOutcome::done());
    EXPECT_EQ(store.started, (std::vector<std::string>{"write", "read"}));
    store.finishes["read"](CredentialOutcome::found("v"));
    EXPECT_EQ(store.answered(), (Answers{{"write", "done"}, {"read", "found v"}}));
}

TEST(CredentialJobQueue, AtQuitAWriteQueuedBehindASlowReadStillLands)
{
    CredentialJobQueue queue;
    SlowStore store;
    store.add(queue, Kind::Read, "boot read"); // the store answers it late
    store.add(queue, Kind::Read, "later read");
    store.add(queue, Kind::Change, "sign-in write");
    store.add(queue, Kind::Change, "delete");
    store.landsByItself = {"sign-in write", "delete"};
    QTimer::singleShot(30ms, [&] { store.finishes["boot read"](CredentialOutcome::notFound()); });

    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(queue.finishBeforeQuit(20s));
    EXPECT_LT(clock.elapsed(), 10'000) << "returned once the changes landed, not at the limit";
    // The read nobody will use is not started; the changes run in order behind the slow read.
    EXPECT_EQ(store.started, (std::vector<std::string>{"boot read", "sign-in write", "delete"}));
    EXPECT_EQ(
        store.answered(),
        (Answers{{"later read", kGivenUp}, {"boot read", "none"}, {"sign-in write", "done"}, {"delete", "done"}}));
}

TEST(CredentialJobQueue, AtQuitAWriteThatCannotLandInTimeIsAnsweredNotSaved)
{
    struct Case {
        const char* name;
        Kind running; // what the store holds when the quit comes
        bool writeQueued;
        std::vector<std::string> started; // names, as text gtest prints
        Answers answered;
    };
    const Case cases[] = {
        {"a write behind a read the store never answers",
         Kind::Read,
         true,
         {"running"},
         {{"running", kGivenUp}, {"write", kGivenUp}}},
        {"a write the store never answers", Kind::Change, false, {"running"}, {{"running", kGivenUp}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CredentialJobQueue queue;
        SlowStore store;
        store.add(queue, c.running, "running");
        if (c.writeQueued)
            store.add(queue, Kind::Change, "write");
        EXPECT_FALSE(queue.finishBeforeQuit(50ms));
        EXPECT_EQ(store.answered(), c.answered);

        // The store's late answer changes nothing and starts nothing.
        store.finishes["running"](CredentialOutcome::done());
        // Nor does a call made after the quit reach the store.
        store.add(queue, Kind::Change, "after quit");
        EXPECT_EQ(store.started, c.started);
        EXPECT_EQ(store.answers.size(), c.answered.size() + 1);
        EXPECT_EQ(store.answered().back(), std::make_pair(std::string("after quit"), kGivenUp));
    }
}

TEST(CredentialJobQueue, AtQuitOnlyReadsPendingIsNoWait)
{
    CredentialJobQueue queue;
    SlowStore store;
    store.add(queue, Kind::Read, "running read");
    store.add(queue, Kind::Read, "queued read");
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(queue.finishBeforeQuit(30s));
    EXPECT_LT(clock.elapsed(), 15'000) << "waited for reads nobody will use";
    EXPECT_EQ(store.started, (std::vector<std::string>{"running read"}));
    EXPECT_EQ(store.answered(), (Answers{{"queued read", kGivenUp}, {"running read", kGivenUp}}));
}

} // namespace
