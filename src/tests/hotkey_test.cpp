/*
 * Checks the global hotkey path in three layers. HotkeyMatcher turns raw key edges into press and
 * release events for bindings. X keyboard key names and pointer buttons map to virtual key codes.
 * The hotkeys_set and hotkeys_listening commands run on a FakeKeyWatcher. Matcher tests feed edges
 * directly and log each event as an id with v or ^. The command fixture registers the hotkey
 * commands with the fake watcher and a sink, and reads events only after running the event loop.
 * It also keeps the page-gone hook the commands register, so a test can fire it.
 */
#include "commands/hotkey_commands.h"
#include "commands/hotkey_matcher.h"
#include "core/command_args.h"
#include "core/command_dispatcher.h"
#include "fakes.h"
#include "platform/linux/xkb_key_codes.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace velko;
using velko::testing::FakeKeyWatcher;

namespace {

// Edges with names a reader can follow; sided modifiers as the watcher sends them.
constexpr std::uint32_t LCtrl = 162, RCtrl = 163, LShift = 160, RShift = 161, LAlt = 164, M = 77, Backquote = 192,
                        MouseBack = 5;

// One raw edge as the watcher reports it: a virtual key and whether it went down.
struct Edge {
    std::uint32_t vk;
    bool press;
};

// Writes each event as its id, then v for down or ^ for up, then a space, so a whole sequence
// compares as one string; no events give an empty string.
std::string log(const std::vector<std::pair<std::uint32_t, bool>>& events)
{
    std::string out;
    for (const auto& [id, down] : events)
        out += std::to_string(id) + (down ? "v " : "^ ");
    return out;
}

struct MatchCase {
    const char* name;
    std::vector<Bind> binds;
    std::vector<Edge> edges;
    const char* events; // id then v (down) or ^ (up)
};

} // namespace

TEST(HotkeyMatcher, PressesAndReleasesFollowTheBindingsModifiers)
{
    // A Bind lists id and virtual key, then ctrl, shift and alt, as the Shift+Alt+` row and the
    // decode test show. 17 is the generic Ctrl code and matches either side. In the Shift+Alt+`
    // row, the first press with Alt alone fires nothing and the second with Shift added fires.
    const MatchCase cases[] = {
        {"Ctrl+M: one press, repeats silent, one release",
         {{1, M, true}},
         {{LCtrl, true}, {M, true}, {M, true}, {M, false}, {LCtrl, false}},
         "1v 1^ "},
        {"Ctrl+M with M alone: nothing", {{1, M, true}}, {{M, true}, {M, false}}, ""},
        {"plain M while Ctrl is held: nothing (flags must match exactly)",
         {{1, M}},
         {{RCtrl, true}, {M, true}, {M, false}},
         ""},
        {"release ignores modifiers: Ctrl let go first",
         {{1, M, true}},
         {{LCtrl, true}, {M, true}, {LCtrl, false}, {M, false}},
         "1v 1^ "},
        {"Left Ctrl alone fires; its own Ctrl does not count as held",
         {{1, LCtrl}},
         {{LCtrl, true}, {LCtrl, false}},
         "1v 1^ "},
        {"generic Ctrl fires for either side",
         {{1, 17}},
         {{RCtrl, true}, {RCtrl, false}, {LCtrl, true}, {LCtrl, false}},
         "1v 1^ 1v 1^ "},
        {"Right Shift is never Left Shift", {{1, LShift}, {2, RShift}}, {{RShift, true}, {RShift, false}}, "2v 2^ "},
        {"Shift+Alt+` needs both",
         {{7, Backquote, false, true, true}},
         {{LAlt, true}, {Backquote, true}, {Backquote, false}, {LShift, true}, {Backquote, true}, {Backquote, false}},
         "7v 7^ "},
        {"two bindings on one key both fire",
         {{1, Backquote}, {2, Backquote}},
         {{Backquote, true}, {Backquote, false}},
         "1v 2v 1^ 2^ "},
        {"mouse side button", {{3, MouseBack}}, {{MouseBack, true}, {MouseBack, false}}, "3v 3^ "},
        {"a release without a press: nothing", {{1, M}}, {{M, false}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::uint32_t, bool>> events;
        // A fresh matcher per case, so no held key or binding carries over between rows.
        HotkeyMatcher matcher([&](std::uint32_t id, bool down) { events.emplace_back(id, down); });
        matcher.replace(c.binds);
        for (const auto& e : c.edges)
            matcher.onRawKey(e.vk, e.press);
        EXPECT_EQ(log(events), c.events);
    }
}

TEST(HotkeyMatcher, ReplacingReleasesHeldBindingsFirstAndAPageGoneSaysNothing)
{
    std::vector<std::pair<std::uint32_t, bool>> events;
    HotkeyMatcher matcher([&](std::uint32_t id, bool down) { events.emplace_back(id, down); });
    matcher.replace({{1, Backquote}, {2, M}});
    matcher.onRawKey(Backquote, true);
    // Replacing emits the release of held binding 1 at once, before the new list takes effect, so
    // no press is left without its release.
    matcher.replace({{9, Backquote}});
    // The key is still down: the new binding waits for the next press.
    matcher.onRawKey(Backquote, false);
    matcher.onRawKey(Backquote, true);
    EXPECT_EQ(log(events), "1v 1^ 9v ");

    events.clear();
    // Unlike replace, this clears bindings and held state without emitting releases, so the held 9
    // never gets its ^.
    matcher.dropSilently();
    matcher.onRawKey(Backquote, false);
    EXPECT_EQ(log(events), "");
    EXPECT_TRUE(matcher.empty());
}

TEST(XkbKeyCodes, PhysicalKeysAndButtonsMapToVirtualKeys)
{
    using namespace velko::platform::linux_x11;
    // Names are X keyboard key names; LVL3 and the empty name have no mapping and give 0.
    const std::pair<const char*, std::uint32_t> keys[] = {
        {"TLDE", 192}, {"AC01", 65},  {"AD01", 81},  {"AB07", 77},  {"AE01", 49},  {"AE10", 48},  {"AE12", 187},
        {"RTSH", 161}, {"LFSH", 160}, {"LCTL", 162}, {"RCTL", 163}, {"LALT", 164}, {"RALT", 165}, {"FK11", 122},
        {"KP7", 103},  {"KPAD", 107}, {"KPEN", 13},  {"UP", 38},    {"SPCE", 32},  {"LVL3", 0},   {"", 0},
    };
    for (const auto& [name, vk] : keys)
        EXPECT_EQ(vkForXkbKeyName(name), vk) << name;
    // Pointer buttons 2, 8 and 9 map to 4, 5 and 6, while buttons 1 and 3 to 7 map to 0.
    EXPECT_EQ(vkForPointerButton(2), 4u);
    EXPECT_EQ(vkForPointerButton(8), 5u);
    EXPECT_EQ(vkForPointerButton(9), 6u);
    // A button it maps is one whose binding has the watcher select buttons.
    for (int button : {2, 8, 9})
        EXPECT_TRUE(velko::isWatchedButton(vkForPointerButton(button))) << button;
    for (int ignored : {1, 3, 4, 5, 6, 7})
        EXPECT_EQ(vkForPointerButton(ignored), 0u) << ignored;
}

TEST(DecodeArgs, BindsDecodeFromObjectsAndArrays)
{
    // A bind may be an object with named fields, where unknown fields such as extra are ignored
    // and absent flags are false. It may also be an array in field order, where [6,20] leaves
    // every flag false.
    const auto decoded = decodeArgs("hotkeys_set", {{"binds", ArgType::Binds}},
                                    QJsonDocument::fromJson(R"({"binds":[{"id":4,"vk":77,"ctrl":true,"extra":"x"},
                                                              [5,192,false,true,true],[6,20]]})")
                                        .object());
    ASSERT_TRUE(std::holds_alternative<DecodedArgs>(decoded));
    const auto binds = std::get<DecodedArgs>(decoded).binds("binds");
    EXPECT_EQ(binds, (std::vector<Bind>{{4, 77, true, false, false}, {5, 192, false, true, true}, {6, 20}}));
}

class HotkeyCommands : public ::testing::Test {
protected:
    // Requires every event to be named hotkey and keeps its id and down flag; id is read as a
    // double because JSON numbers are doubles.
    class Sink final : public EventSink {
    public:
        void emitEvent(const QString& name, const QJsonValue& payload) override
        {
            const auto o = payload.toObject();
            ASSERT_EQ(name, QStringLiteral("hotkey"));
            events.emplace_back(static_cast<std::uint32_t>(o.value("id").toDouble()), o.value("down").toBool());
        }
        std::vector<std::pair<std::uint32_t, bool>> events;
    };

    void SetUp() override
    {
        CommandServices services;
        services.keyWatcher = keys;
        services.events = &sink;
        // Stores the hook the commands register instead of running it, so a test decides when the
        // page goes.
        services.whenPageGone = [this](std::function<void()> hook) { pageGone = std::move(hook); };
        addHotkeyCommands(dispatcher, services);
    }

    CommandResult call(const QString& name, const char* args = "null")
    {
        CommandResult result = CommandResult::failure(QStringLiteral("no answer"));
        // The text is wrapped in brackets and the first element taken, because QJsonDocument
        // parses only an object or array at the top level; this lets null and other bare values
        // through.
        dispatcher.dispatch(name, QJsonDocument::fromJson(QByteArray("[") + args + "]").array().at(0),
                            [&](const CommandResult& r) { result = r; });
        return result;
    }

    // Events are posted to the main thread, as from the watcher's thread.
    std::string events()
    {
        QCoreApplication::processEvents();
        auto out = log(sink.events);
        sink.events.clear();
        return out;
    }

    Sink sink;
    std::shared_ptr<FakeKeyWatcher> keys = std::make_shared<FakeKeyWatcher>();
    std::function<void()> pageGone;
    // Declared last, so it is destroyed before the sink and watcher its commands use.
    CommandDispatcher dispatcher{qApp, QThreadPool::globalInstance()};
};

TEST_F(HotkeyCommands, SetListensAndAnEmptySetStopsUntilTheNext)
{
    EXPECT_FALSE(call("hotkeys_listening").value.toBool());
    EXPECT_TRUE(call("hotkeys_set", R"({"binds":[{"id":3,"vk":192}]})").ok);
    EXPECT_TRUE(call("hotkeys_listening").value.toBool());
    keys->edge(Backquote, true);
    keys->edge(Backquote, false);
    EXPECT_EQ(events(), "3v 3^ ");

    keys->edge(Backquote, true);
    EXPECT_TRUE(call("hotkeys_set", R"({"binds":[]})").ok); // releases what was held
    EXPECT_FALSE(call("hotkeys_listening").value.toBool());
    // The ^ comes from the empty set, since no release edge was sent for the held `.
    EXPECT_EQ(events(), "3v 3^ ");

    // An empty set stops listening only until the next non-empty set starts the watcher again.
    EXPECT_TRUE(call("hotkeys_set", R"({"binds":[[4,77]]})").ok);
    EXPECT_TRUE(call("hotkeys_listening").value.toBool());
    keys->edge(M, true);
    EXPECT_EQ(events(), "4v ");
}

TEST_F(HotkeyCommands, MouseButtonsAreWatchedOnlyWhileOneIsBound)
{
    // buttons reflects the watcher's last start. Mouse buttons are asked for when any bind uses vk
    // 4, 5 or 6, and not asked for again once a later set has none.
    const std::pair<const char*, bool> sets[] = {
        {R"({"binds":[{"id":1,"vk":192},{"id":2,"vk":17,"ctrl":true}]})", false},
        {R"({"binds":[{"id":1,"vk":192},[3,5]]})", true},      // the back button
        {R"({"binds":[[4,4]]})", true},                        // the middle button alone
        {R"({"binds":[{"id":5,"vk":6,"shift":true}]})", true}, // the forward button
        {R"({"binds":[[6,3]]})", false},                       // 3 is a key (Cancel), not a button
        {R"({"binds":[{"id":1,"vk":192}]})", false},           // a button set replaced by keys alone
    };
    for (const auto& [args, buttons] : sets) {
        ASSERT_TRUE(call("hotkeys_set", args).ok) << args;
        EXPECT_EQ(keys->buttons, buttons) << args;
    }
}

TEST_F(HotkeyCommands, AnInvalidKeyRefusesTheWholeSetAndKeepsTheOldOne)
{
    ASSERT_TRUE(call("hotkeys_set", R"({"binds":[{"id":1,"vk":77}]})").ok);
    // One bad key refuses the whole list; 255 and 0 are both rejected with the same message.
    for (const char* args : {R"({"binds":[{"id":2,"vk":65},{"id":3,"vk":255}]})", R"({"binds":[{"id":2,"vk":0}]})"}) {
        const auto r = call("hotkeys_set", args);
        EXPECT_FALSE(r.ok) << args;
        EXPECT_EQ(r.error, QStringLiteral("invalid key"));
    }
    // The earlier binding on M still fires, so neither refused set replaced it.
    keys->edge(M, true);
    EXPECT_EQ(events(), "1v ");
}

TEST_F(HotkeyCommands, WithoutAWatcherEveryListIsRefused)
{
    // Even an empty list is refused while the watcher reports itself unavailable, and listening
    // stays off.
    keys->isAvailable = false;
    for (const char* args : {R"({"binds":[{"id":1,"vk":77}]})", R"({"binds":[]})"}) {
        const auto r = call("hotkeys_set", args);
        EXPECT_FALSE(r.ok) << args;
        EXPECT_EQ(r.error, QStringLiteral("System-wide keys aren't available on this desktop"));
    }
    EXPECT_FALSE(call("hotkeys_listening").value.toBool());
}

TEST_F(HotkeyCommands, APageGoneDropsTheSetAndStopsListening)
{
    ASSERT_TRUE(call("hotkeys_set", R"({"binds":[{"id":1,"vk":192}]})").ok);
    keys->edge(Backquote, true);
    EXPECT_EQ(events(), "1v ");
    ASSERT_TRUE(pageGone);
    // Firing the hook drops the bindings without a release, so the held ` never gets its ^.
    pageGone();
    EXPECT_FALSE(call("hotkeys_listening").value.toBool());
    keys->on = true; // an edge already on its way
    // The edge finds no bindings and produces nothing, even though the fake still delivers it.
    keys->edge(Backquote, false);
    EXPECT_EQ(events(), "");
}
