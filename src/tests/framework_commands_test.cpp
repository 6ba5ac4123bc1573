/*
 * Checks the framework commands as the page reaches them through routeCommand, where an allowed
 * list of names and address patterns sits in front of a dispatcher filled by addFrameworkCommands.
 * A fixture wires a fake window, a recording event sink and an opener callback into the services.
 * Each test runs commands by name and checks either the result or what the fakes recorded. The
 * tests cover list refusals versus missing commands, window state and argument type errors, and
 * which links the opener takes. They also cover how long addresses are quoted in errors, event
 * emission, and ungrouped program commands.
 */
#include "commands/framework_commands.h"
#include "core/bridge.h"
#include "core/link_opener.h"
#include "fakes.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <vector>

using namespace velko;
using velko::testing::FakeEventSink;

namespace {

// Queries answer from plain fields. Actions either flip a field or append a fixed word to log, so
// a test can check both state and call order.
class FakeWindow final : public WindowController {
public:
    void minimize() override { log.emplace_back("minimize"); }
    void toggleMaximize() override { maximized = !maximized; }
    void requestClose() override { log.emplace_back("close"); }
    bool isMaximized() const override { return maximized; }
    bool isMinimized() const override { return false; }
    bool isFullscreen() const override { return fullscreen; }
    void setFullscreen(bool on) override { fullscreen = on; }
    bool isVisible() const override { return true; }
    bool isFocused() const override { return true; }
    void show() override { log.emplace_back("show"); }
    void unminimize() override { log.emplace_back("unminimize"); }
    void setFocus() override { log.emplace_back("focus"); }
    void requestUserAttention() override { log.emplace_back("attention"); }
    // Reports canDrag, so a test can make dragging fail.
    bool startDragging() override { return canDrag; }

    std::vector<std::string> log;
    bool maximized = false;
    bool fullscreen = false;
    bool canDrag = true;
};

// The framework commands as the page reaches them: through the bridge's
// routing, with the allowed list in front of the table.
class Framework : public ::testing::Test {
protected:
    // window:theme is listed but never added, which lets a test tell a listed-but-missing command
    // from one the list refuses. The second list holds http and https address patterns.
    Framework()
        : acl{{"window:minimize", "window:toggle_maximize", "window:internal_toggle_maximize", "window:is_maximized",
               "window:set_fullscreen", "window:is_fullscreen", "window:start_dragging", "window:close", "window:theme",
               "event:emit", "opener:open_url"},
              {"http://*", "https://*"}}
    {
        CommandServices services;
        services.window = &window;
        services.events = &events;
        // Records every address handed to the opener and returns openerWorks, so a test can make
        // the open itself fail.
        services.openUrl = [this](const QUrl& u) {
            opened.push_back(u);
            return openerWorks;
        };
        addFrameworkCommands(commands, services);
    }

    CommandResult run(const QString& name, const QJsonValue& args = QJsonObject{})
    {
        // Starts as a failure so that a command that never answers cannot pass.
        CommandResult out = CommandResult::failure("no answer");
        routeCommand(acl, commands, name, args, [&out](const CommandResult& r) { out = r; });
        return out;
    }

    CommandAcl acl;
    FakeWindow window;
    FakeEventSink events;
    std::vector<QUrl> opened;
    bool openerWorks = true;
    // Declared last, so it is built after and destroyed before the window, sink and address list
    // its commands point at.
    CommandDispatcher commands{qApp, QThreadPool::globalInstance()};
};

TEST_F(Framework, CommandsOutsideTheListAreRefusedAndListedButMissingOnesNotFound)
{
    // Refused by the list: an unlisted name in a listed group, an unlisted group, a capitalised
    // group and an unlisted opener command. None of them reaches the window.
    for (const char* name : {"window:set_size", "updater:check", "Window:minimize", "window:hide", "opener:open_path"})
        EXPECT_EQ(run(name).error, QStringLiteral("Command %1 not allowed by ACL").arg(name));
    EXPECT_EQ(run("window:theme").error, QStringLiteral("Command window:theme not found"));
    EXPECT_TRUE(window.log.empty());
}

TEST_F(Framework, WindowControlsAndQueries)
{
    EXPECT_FALSE(run("window:is_maximized").value.toBool());
    run("window:toggle_maximize");
    EXPECT_TRUE(run("window:is_maximized").value.toBool());
    // The internal toggle flips the same state as the public one, returning it to not maximized.
    run("window:internal_toggle_maximize");
    EXPECT_FALSE(run("window:is_maximized").value.toBool());

    EXPECT_TRUE(run("window:set_fullscreen", QJsonObject{{"value", true}}).ok);
    EXPECT_TRUE(run("window:is_fullscreen").value.toBool());
    // A string where a boolean belongs is refused with a message naming the key and command, and
    // the earlier fullscreen state stays on.
    EXPECT_EQ(
        run("window:set_fullscreen", QJsonObject{{"value", "yes"}}).error,
        QStringLiteral(
            "invalid args `value` for command `window:set_fullscreen`: invalid type: string \"yes\", expected a boolean"));
    EXPECT_TRUE(window.fullscreen);

    EXPECT_TRUE(run("window:minimize").ok);
    EXPECT_TRUE(run("window:close").ok);
    // Toggles and fullscreen change fields without logging, so only minimize and close appear in
    // the log.
    EXPECT_EQ(window.log, (std::vector<std::string>{"minimize", "close"}));

    EXPECT_TRUE(run("window:start_dragging").ok);
    window.canDrag = false;
    EXPECT_FALSE(run("window:start_dragging").ok);
}

TEST_F(Framework, OpenerTakesOnlyWebLinks)
{
    struct Row {
        const char* url;
        bool opens;
    };
    // The opener trims surrounding spaces and takes |, braces, ^ and stray % signs. It refuses
    // line breaks, control characters, schemes other than http and https, an address with no host,
    // and text that isn't an address. An uppercase scheme and host still count.
    const Row rows[] = {
        {"https://example.org/a?b=c", true},
        // What a browser's address bar takes, a strict parser does not.
        {"https://example.org/a|b", true},
        {"https://example.org/q?x={1}&y=^2", true},
        {"https://example.org/100%", true},
        {"https://example.org/%zz", true},
        {"  https://example.org/a b  ", true},
        {"https://example.org/a\nb", false},
        {"https://example.org/\x01", false},
        {"HTTP://EXAMPLE.ORG", true},
        {"http://127.0.0.1:8080/", true},
        {"mailto:a@example.org", false},
        {"tel:+123", false},
        {"ftp://example.org", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"velko://app/index.html", false},
        {"https://", false},
        {"not a url", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.url);
        opened.clear();
        const auto res = run("opener:open_url", QJsonObject{{"url", r.url}});
        EXPECT_EQ(res.ok, r.opens);
        // A refused address never reaches the opener callback, and an accepted one reaches it
        // exactly once.
        EXPECT_EQ(opened.size(), r.opens ? 1u : 0u);
    }
    // The browser gets the address with those characters escaped.
    opened.clear();
    ASSERT_TRUE(run("opener:open_url", QJsonObject{{"url", "https://example.org/a|b{c}^d%zz e"}}).ok);
    ASSERT_EQ(opened.size(), 1u);
    // Each awkward character arrives percent-encoded: | as %7C, braces as %7B and %7D, ^ as %5E,
    // the stray % as %25 and the space as %20.
    EXPECT_EQ(opened[0].toString(QUrl::FullyEncoded), QStringLiteral("https://example.org/a%7Cb%7Bc%7D%5Ed%25zz%20e"));

    openerWorks = false;
    // An allowed address still fails when the opener callback returns false.
    EXPECT_FALSE(run("opener:open_url", QJsonObject{{"url", "https://example.org"}}).ok);

    // A link of megabytes is quoted cut, not whole, in either failure; a cut
    // never splits a character.
    const QString hugePath = QStringLiteral("https://example.org/") + QString(5'000'000, QLatin1Char('a'));
    const QString refusedHuge = QStringLiteral("ftp://example.org/") + QString(5'000'000, QLatin1Char('a'));
    // The prefix is 18 units and the letters add 181, so the first emoji's surrogate pair starts
    // at unit 199. The expected quote stops one unit short of kQuotedAddressLimit and leaves the
    // pair out whole instead of halving it.
    const QString cutAt199 = QStringLiteral("ftp://example.org/") + QString(181, QLatin1Char('a'))
        + QString::fromUcs4(U"\U0001F600\U0001F600");
    const struct {
        QString url;
        QString error;
    } longRows[] = {
        {hugePath, QStringLiteral("Failed to open url ") + hugePath.left(kQuotedAddressLimit) + QChar(0x2026)},
        {refusedHuge,
         QStringLiteral("Not allowed to open url ") + refusedHuge.left(kQuotedAddressLimit) + QChar(0x2026)},
        {cutAt199, QStringLiteral("Not allowed to open url ") + cutAt199.left(kQuotedAddressLimit - 1) + QChar(0x2026)},
    };
    for (const auto& r : longRows) {
        SCOPED_TRACE(r.url.left(40).toStdString());
        // Lengths first: a failure names them rather than printing megabytes.
        const QString error = run("opener:open_url", QJsonObject{{"url", r.url}}).error;
        EXPECT_EQ(error.size(), r.error.size());
        // == inside EXPECT_TRUE keeps gtest from printing both strings in full; only the first 60
        // characters go to the message.
        EXPECT_TRUE(error == r.error) << error.left(60).toStdString();
    }
    // One that fits is quoted whole.
    EXPECT_EQ(run("opener:open_url", QJsonObject{{"url", "ftp://example.org/x"}}).error,
              QStringLiteral("Not allowed to open url ftp://example.org/x"));
    // A missing url key is reported in the same argument-error form as a wrongly typed value.
    EXPECT_EQ(
        run("opener:open_url", QJsonObject{}).error,
        QStringLiteral(
            "invalid args `url` for command `opener:open_url`: command opener:open_url missing required key url"));
}

TEST_F(Framework, EmitDeliversTheEventToThePage)
{
    // The payload object reaches the sink unchanged, so its field a reads back as 1.
    EXPECT_TRUE(run("event:emit", QJsonObject{{"event", "qn:ping"}, {"payload", QJsonObject{{"a", 1}}}}).ok);
    EXPECT_TRUE(run("event:emit", QJsonObject{{"event", "qn:bare"}}).ok); // no payload: null
    ASSERT_EQ(events.events.size(), 2u);
    EXPECT_EQ(events.events[0].first, QStringLiteral("qn:ping"));
    EXPECT_EQ(events.events[0].second.toObject().value("a").toInt(), 1);
    // An absent payload reaches the sink as JSON null.
    EXPECT_EQ(jsonText(events.events[1].second), QStringLiteral("null"));
    // Refused only after argument decoding succeeds: the key is present but empty.
    EXPECT_EQ(run("event:emit", QJsonObject{{"event", ""}}).error, QStringLiteral("event name must not be empty"));
    EXPECT_EQ(
        run("event:emit", QJsonObject{{"payload", 1}}).error,
        QStringLiteral("invalid args `event` for command `event:emit`: command event:emit missing required key event"));
    // Neither refused emit reached the sink.
    EXPECT_EQ(events.events.size(), 2u);
}

// Program commands (no group) never meet the allowed list; a framework name
// nobody added is refused by the list before the table is asked.
TEST_F(Framework, RoutingSendsProgramCommandsStraightToTheTable)
{
    // Added straight to the table with no group prefix, so routing runs it without consulting the
    // list.
    commands.add({"app_info", {}, RunMode::AtOnce, [](const DecodedArgs&, const Responder& respond) {
                      respond(CommandResult::success(QStringLiteral("info")));
                  }});
    EXPECT_EQ(run("app_info").value.toString(), QStringLiteral("info"));
    // An ungrouped name nobody added comes back as not found rather than as a list refusal.
    EXPECT_EQ(run("net_probe").error, QStringLiteral("Command net_probe not found"));
    EXPECT_EQ(run("notification:notify").error, QStringLiteral("Command notification:notify not allowed by ACL"));
    // A leading colon sends the name through the list, which refuses it even though app_info
    // itself exists.
    EXPECT_EQ(run(":app_info").error, QStringLiteral("Command :app_info not allowed by ACL"));
}

} // namespace
