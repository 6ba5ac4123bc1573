/*
 * These tests cover the secure_get, secure_set and secure_delete commands, registered on a
 * CommandDispatcher backed by a fake credential store, along with the secure:: helpers for key
 * checks, error texts and Windows target names. A table of keys and values shows what is refused,
 * and each check confirms that a refused request never reaches the store. Further tests cover the
 * outcome of each command, how store failures come back as text, and what the start-up trace
 * records, which is the command and the key's prefix but never the rest of the key or the secret.
 */
#include "commands/secure_storage.h"
#include "core/command_dispatcher.h"
#include "fakes.h"

#include "core/startup_trace.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace velko;
using velko::testing::FakeCredentialStore;

namespace {

class SecureStorage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the credential store is provided; it is the fixture's shared fake, so tests can
        // inspect its calls and entries afterwards.
        CommandServices services;
        services.credentials = store;
        addSecureStorageCommands(dispatcher, services);
    }

    CommandResult run(const QString& command, const QJsonObject& args)
    {
        // run returns this failure unless dispatch calls back before returning; the checks below
        // expect real results, so these commands answer synchronously.
        CommandResult out = CommandResult::failure("no answer");
        dispatcher.dispatch(command, args, [&out](const CommandResult& r) { out = r; });
        return out;
    }

    // The dispatcher is parented to qApp, which needs the application object that test_main
    // creates.
    CommandDispatcher dispatcher{qApp, QThreadPool::globalInstance()};
    std::shared_ptr<FakeCredentialStore> store = std::make_shared<FakeCredentialStore>();
};

// Pads prefix with 'k' until the key is exactly bytes UTF-8 bytes long; for example, "e2e:" (4
// bytes) and 200 give 196 k's. Callers pass bytes no smaller than the prefix's byte size.
QString keyOfBytes(const QString& prefix, int bytes)
{
    return prefix + QString(bytes - prefix.toUtf8().size(), QLatin1Char('k'));
}

TEST_F(SecureStorage, KeyRuleTable)
{
    struct Row {
        QString key;
        bool allowed;
    };
    // Case matters and text must come before the colon. The 200-byte limit counts UTF-8 bytes, not
    // characters, as the 200/201 rows and the é rows show. Keys the store could not keep unchanged
    // are refused.
    const Row rows[] = {
        {"refresh_token", true},
        {"refresh_token:https_chat.example.org", true},
        {"server_url_token:x", true},
        {"e2e:", true},
        {"e2e:anon", true},
        {"e2e:123:with:colons", true},
        {"Refresh_token:x", false},
        {"E2E:1", false},
        {"e2e2:1", false},
        {"e2", false},
        {"", false},
        {":e2e", false},
        {"other:e2e", false},
        {keyOfBytes("e2e:", 200), true},
        {keyOfBytes("e2e:", 201), false},
        // 98 two-byte letters: 4 + 196 = 200 bytes but only 102 characters.
        {"e2e:" + QString(98, QChar(0x00e9)), true},
        {"e2e:" + QString(99, QChar(0x00e9)), false},
        // Keys the store would keep changed (cut at the NUL, the surrogate turned into "?").
        {QStringLiteral("e2e:a") + QChar(0) + QStringLiteral("b"), false},
        {QStringLiteral("e2e:a") + QChar(0xd800), false},
        {QStringLiteral("e2e:") + QChar(0xdc00) + QStringLiteral("x"), false},
        {QStringLiteral("e2e:") + QChar(0xd83d) + QChar(0xde00), true}, // a surrogate pair is fine
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.key.toStdString());
        // keyError returns no value when the key is allowed, and an error text otherwise.
        const auto err = secure::keyError(r.key);
        EXPECT_EQ(!err.has_value(), r.allowed);
        if (err) {
            EXPECT_EQ(*err, QStringLiteral("key not allowed"));
        }
        // The commands refuse the same keys and never reach the store.
        store->calls.clear();
        const auto got = run("secure_get", {{"key", r.key}});
        const auto del = run("secure_delete", {{"key", r.key}});
        const auto set = run("secure_set", {{"key", r.key}, {"value", "v"}});
        if (r.allowed) {
            EXPECT_TRUE(got.ok && del.ok && set.ok);
            // An allowed key reaches the store once for each command.
            EXPECT_EQ(store->calls.size(), 3u);
        } else {
            for (const auto& res : {got, del, set})
                EXPECT_EQ(res.error, QStringLiteral("key not allowed"));
            EXPECT_TRUE(store->calls.empty());
        }
    }
}

// A value may be at most 4096 UTF-8 bytes; 2049 é characters make 4098 bytes and are refused. The
// value is checked before the key, so rows with a bad key still report "value too large".
TEST_F(SecureStorage, ValueLimitIsCheckedFirst)
{
    EXPECT_TRUE(run("secure_set", {{"key", "e2e:a"}, {"value", QString(4096, 'v')}}).ok);
    EXPECT_EQ(store->entries.value("e2e:a").size(), 4096);

    struct Row {
        QString key;
        QString value;
    };
    const Row tooLarge[] = {
        {"e2e:a", QString(4097, 'v')},
        {"e2e:a", QString(2049, QChar(0x00e9))}, // 4098 bytes in 2049 characters
        {"not_a_namespace", QString(4097, 'v')}, // the value is reported, not the key
        {keyOfBytes("e2e:", 300), QString(5000, 'v')},
    };
    store->calls.clear();
    for (const auto& r : tooLarge) {
        const auto res = run("secure_set", {{"key", r.key}, {"value", r.value}});
        EXPECT_FALSE(res.ok);
        EXPECT_EQ(res.error, QStringLiteral("value too large"));
    }
    EXPECT_TRUE(store->calls.empty());
    // The refused writes left the earlier 4096-byte value in place.
    EXPECT_EQ(store->entries.value("e2e:a").size(), 4096); // nothing overwritten
}

TEST_F(SecureStorage, ValuesTheStoreWouldChangeAreRefused)
{
    ASSERT_TRUE(run("secure_set", {{"key", "e2e:a"}, {"value", "kept"}}).ok);
    // Refused values are those with a NUL anywhere, an unpaired high or low surrogate, or a low
    // surrogate placed before its high one.
    const QString refused[] = {
        QStringLiteral("abc") + QChar(0) + QStringLiteral("def"),
        QString(QChar(0)),
        QStringLiteral("x") + QChar(0xd800),
        QChar(0xdfff) + QStringLiteral("x"),
        QStringLiteral("ab") + QChar(0xde00) + QChar(0xd83d), // a pair in the wrong order
    };
    store->calls.clear();
    for (const auto& value : refused) {
        const auto res = run("secure_set", {{"key", "e2e:a"}, {"value", value}});
        EXPECT_FALSE(res.ok);
        EXPECT_EQ(res.error, QStringLiteral("value not allowed: it contains a NUL character or a lone surrogate"));
    }
    EXPECT_TRUE(store->calls.empty());
    EXPECT_EQ(store->entries.value("e2e:a"), QStringLiteral("kept"));

    // A correctly ordered surrogate pair is accepted and stored unchanged.
    const QString emoji = QStringLiteral("a") + QChar(0xd83d) + QChar(0xde00);
    EXPECT_TRUE(run("secure_set", {{"key", "e2e:a"}, {"value", emoji}}).ok);
    EXPECT_EQ(store->entries.value("e2e:a"), emoji);
}

TEST_F(SecureStorage, SetGetOverwriteDeleteLifecycle)
{
    // A missing entry reads as a null value, and deleting something absent still succeeds.
    EXPECT_TRUE(run("secure_get", {{"key", "refresh_token:s"}}).value.isNull());
    EXPECT_TRUE(run("secure_delete", {{"key", "refresh_token:s"}}).ok); // nothing to delete is success

    // A successful set answers with a null value.
    EXPECT_TRUE(run("secure_set", {{"key", "refresh_token:s"}, {"value", "one"}}).value.isNull());
    EXPECT_EQ(run("secure_get", {{"key", "refresh_token:s"}}).value.toString(), QStringLiteral("one"));
    run("secure_set", {{"key", "refresh_token:s"}, {"value", ""}});
    const auto empty = run("secure_get", {{"key", "refresh_token:s"}});
    // An empty string is still a string, so it can be told apart from the null of a missing entry.
    EXPECT_TRUE(empty.value.isString()); // an empty secret is not "no entry"
    EXPECT_EQ(empty.value.toString(), QString());

    const auto del = run("secure_delete", {{"key", "refresh_token:s"}});
    EXPECT_TRUE(del.ok);
    EXPECT_TRUE(del.value.isNull());
    EXPECT_TRUE(run("secure_get", {{"key", "refresh_token:s"}}).value.isNull());
}

TEST_F(SecureStorage, StoreFailuresReachThePageAsTheirText)
{
    // failWith makes the fake fail all three commands with this text; unreachableText and
    // failureText each add their own prefix, and the page receives the full text.
    store->failWith = secure::unreachableText("no Secret Service on the session bus");
    for (const auto& res :
         {run("secure_get", {{"key", "e2e:1"}}), run("secure_set", {{"key", "e2e:1"}, {"value", "x"}}),
          run("secure_delete", {{"key", "e2e:1"}})}) {
        EXPECT_FALSE(res.ok);
        EXPECT_EQ(res.error,
                  QStringLiteral("Couldn't access platform secure storage: no Secret Service on the session bus"));
    }
    EXPECT_EQ(secure::failureText("locked"), QStringLiteral("Platform secure storage failure: locked"));
}

// The start-up trace's lines of the commands, captured while the trace is on.
QStringList g_traceLines;

// While installed, this handler keeps only the velko.startup lines and discards all other
// messages.
void keepTraceLine(QtMsgType, const QMessageLogContext& context, const QString& text)
{
    if (QLatin1String(context.category) == QLatin1String("velko.startup"))
        g_traceLines << text;
}

TEST_F(SecureStorage, TraceShowsEachCommandAskedAndAnsweredWithoutKeyOrSecret)
{
    const QString secret = QStringLiteral("rt-7f3a9c-secret");
    const QString key = QStringLiteral("refresh_token:https_chat.example.org");
    store->entries.insert(key, secret);
    g_traceLines.clear();
    // Enabling the category's info level turns the trace on; it is switched off again further
    // down, and the previous handler is restored before the lines are checked.
    QLoggingCategory::setFilterRules(QStringLiteral("velko.startup.info=true"));
    const QtMessageHandler previous = qInstallMessageHandler(keepTraceLine);
    run("secure_get", {{"key", key}});
    run("secure_get", {{"key", "e2e:missing"}});
    run("secure_set", {{"key", key}, {"value", secret}});
    run("secure_delete", {{"key", key}});
    store->failWith = secure::failureText("locked");
    run("secure_get", {{"key", key}});
    // A key refused before the store is reached leaves no trace lines, so the list below ends with
    // the failed get.
    run("secure_get", {{"key", "other:x"}}); // refused before the store: no trace
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());

    // "<ms since the epoch> <step>"; the answer's time is left out of the comparison.
    QStringList steps;
    for (const QString& line : g_traceLines) {
        EXPECT_FALSE(line.contains(secret)) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1String("example.org"))) << line.toStdString();
        // section(' ', 1) drops the leading timestamp, and the regex strips the trailing " in <n>
        // us" duration.
        steps
            << line.section(QLatin1Char(' '), 1).replace(QRegularExpression(QStringLiteral(" in \\d+ us$")), QString());
    }
    // Each command logs "asked", then "answered" with found, null or failed, naming only the key's
    // part before the first colon.
    EXPECT_EQ(steps,
              (QStringList{
                  "secure_get refresh_token asked",
                  "secure_get refresh_token answered found",
                  "secure_get e2e asked",
                  "secure_get e2e answered null",
                  "secure_set refresh_token asked",
                  "secure_set refresh_token answered null",
                  "secure_delete refresh_token asked",
                  "secure_delete refresh_token answered null",
                  "secure_get refresh_token asked",
                  "secure_get refresh_token answered failed",
              }));
}

TEST(SecureStorageNames, WindowsCredentialTargetIsKeyDotIdentifier)
{
    // The target is the key, a dot, and the identifier, even when the key ends in a colon.
    EXPECT_EQ(secure::windowsCredentialTarget("refresh_token:https_x", "dev.quenlark.app"),
              QStringLiteral("refresh_token:https_x.dev.quenlark.app"));
    EXPECT_EQ(secure::windowsCredentialTarget("e2e:", "dev.quenlark.app"), QStringLiteral("e2e:.dev.quenlark.app"));
}

} // namespace
