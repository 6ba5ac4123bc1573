/*
 * Tests argument decoding and dispatch for the registered commands. A fixture adds the app, secure
 * storage, hotkey, notify, download and app-audio groups to one dispatcher whose services are test
 * fakes. kRefusals then sends each command argument objects that must fail with an exact error
 * text, after which no fake may show any effect. Further tests pin the set of registered names,
 * exact-case lookup, app_info, the close-to-tray flag and the idle clock. Standalone tests call
 * decodeArgs and byteList directly on range and type edge cases, and check the dispatcher's add
 * rules and its Task mode.
 */
#include "commands/app_audio_commands.h"
#include "commands/app_commands.h"
#include "commands/download_commands.h"
#include "commands/hotkey_commands.h"
#include "commands/notify_commands.h"
#include "commands/secure_storage.h"
#include "core/command_dispatcher.h"
#include "fakes.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>

using namespace velko;
using velko::testing::FakeCredentialStore;
using velko::testing::FakeIdleClock;

namespace {

// fromJson only parses an array or an object at the top level, so the text is wrapped in brackets
// and the first element is taken. That lets scalars such as 5 or null be written directly, and
// malformed text yields an undefined value.
QJsonValue json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

// answered stays false unless the responder was called before dispatch returned, which tells a
// synchronous answer apart from none.
struct Answer {
    bool answered = false;
    CommandResult result;
};

// Returns whatever the responder delivered during dispatch. A command that answers later leaves
// answered false.
Answer call(const CommandDispatcher& d, const QString& name, const QJsonValue& args)
{
    Answer a;
    d.dispatch(name, args, [&a](const CommandResult& r) {
        a.answered = true;
        a.result = r;
    });
    return a;
}

class RegisteredCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The version and the shared fakes are set before the groups are added. downloadDir is
        // assigned only just before addDownloadCommands and counts its reads, so any download body
        // that runs shows up in downloadDirReads.
        CommandServices services;
        services.version = QStringLiteral("0.19.2");
        services.idleClock = idle;
        services.closeToTray = closeToTray;
        services.credentials = store;
        services.keyWatcher = keys;
        services.appAudio = audio;
        addAppCommands(dispatcher, services);
        addSecureStorageCommands(dispatcher, services);
        addHotkeyCommands(dispatcher, services);
        addNotifyCommands(dispatcher, services);
        services.downloadDir = [this] {
            ++downloadDirReads;
            return QString();
        };
        addDownloadCommands(dispatcher, services);
        addAppAudioCommands(dispatcher, services);
    }

    // Nothing of any command ran.
    void expectNothingRan()
    {
        // Each check compares a fake with its starting state: no store calls, no idle queries, the
        // tray flag still true, no key watcher starts, no download folder reads and no audio
        // captures.
        EXPECT_TRUE(store->calls.empty());
        EXPECT_EQ(idle->calls, 0);
        EXPECT_TRUE(closeToTray->load());
        EXPECT_EQ(keys->starts, 0);
        EXPECT_EQ(downloadDirReads, 0);
        EXPECT_TRUE(audio->captures.empty());
    }

    // The dispatcher is given qApp as the main context and the global pool, so Task-mode bodies
    // run on pool threads and answer through the application's thread.
    CommandDispatcher dispatcher{qApp, QThreadPool::globalInstance()};
    std::shared_ptr<FakeCredentialStore> store = std::make_shared<FakeCredentialStore>();
    std::shared_ptr<FakeIdleClock> idle = std::make_shared<FakeIdleClock>();
    std::shared_ptr<velko::testing::FakeKeyWatcher> keys = std::make_shared<velko::testing::FakeKeyWatcher>();
    // The flag starts true, so the effect of set_close_to_tray shows as a change to false, and
    // expectNothingRan can check it was left alone.
    std::shared_ptr<std::atomic<bool>> closeToTray = std::make_shared<std::atomic<bool>>(true);
    int downloadDirReads = 0;
    std::shared_ptr<velko::testing::FakeAppAudio> audio = std::make_shared<velko::testing::FakeAppAudio>();
};

// A command name, its argument text as JSON, and the full error text expected back.
struct RefusalCase {
    const char* command;
    const char* args;
    const char* error;
};

// One row per way an argument object can fail, for every registered command
// that takes arguments.
const RefusalCase kRefusals[] = {
    {"set_close_to_tray", "{}",
     "invalid args `enabled` for command `set_close_to_tray`: command set_close_to_tray missing required key enabled"},
    {"set_close_to_tray", R"({"enabled":"x"})",
     "invalid args `enabled` for command `set_close_to_tray`: invalid type: string \"x\", expected a boolean"},
    {"set_close_to_tray", R"({"enabled":1})",
     "invalid args `enabled` for command `set_close_to_tray`: invalid type: integer `1`, expected a boolean"},
    {"set_close_to_tray", R"({"enabled":null})",
     "invalid args `enabled` for command `set_close_to_tray`: invalid type: null, expected a boolean"},
    {"set_close_to_tray", R"({"Enabled":false})",
     "invalid args `enabled` for command `set_close_to_tray`: command set_close_to_tray missing required key enabled"},
    {"secure_get", "{}", "invalid args `key` for command `secure_get`: command secure_get missing required key key"},
    {"secure_get", R"({"key":5})",
     "invalid args `key` for command `secure_get`: invalid type: integer `5`, expected a string"},
    {"secure_get", R"({"key":["e2e:x"]})",
     "invalid args `key` for command `secure_get`: invalid type: sequence, expected a string"},
    {"secure_set", R"({"value":"v"})",
     "invalid args `key` for command `secure_set`: command secure_set missing required key key"},
    // Table order: `key` is decoded before `value`.
    {"secure_set", R"({"key":true,"value":5})",
     "invalid args `key` for command `secure_set`: invalid type: boolean `true`, expected a string"},
    {"secure_set", R"({"key":"e2e:x"})",
     "invalid args `value` for command `secure_set`: command secure_set missing required key value"},
    {"secure_set", R"({"key":"e2e:x","value":{"a":1}})",
     "invalid args `value` for command `secure_set`: invalid type: map, expected a string"},
    {"secure_set", R"({"key":"e2e:x","value":1.5})",
     "invalid args `value` for command `secure_set`: invalid type: floating point `1.5`, expected a string"},
    {"secure_delete", "{}",
     "invalid args `key` for command `secure_delete`: command secure_delete missing required key key"},
    {"secure_delete", R"({"key":null})",
     "invalid args `key` for command `secure_delete`: invalid type: null, expected a string"},
    {"hotkeys_set", "{}",
     "invalid args `binds` for command `hotkeys_set`: command hotkeys_set missing required key binds"},
    {"hotkeys_set", R"({"binds":{"id":1,"vk":65}})",
     "invalid args `binds` for command `hotkeys_set`: invalid type: map, expected a sequence"},
    {"hotkeys_set", R"({"binds":[5]})",
     "invalid args `binds` for command `hotkeys_set`: invalid type: integer `5`, expected struct Bind"},
    {"hotkeys_set", R"({"binds":["a"]})",
     "invalid args `binds` for command `hotkeys_set`: invalid type: string \"a\", expected struct Bind"},
    {"hotkeys_set", R"({"binds":[{"vk":65}]})", "invalid args `binds` for command `hotkeys_set`: missing field `id`"},
    {"hotkeys_set", R"({"binds":[{"id":1,"ctrl":true}]})",
     "invalid args `binds` for command `hotkeys_set`: missing field `vk`"},
    {"hotkeys_set", R"({"binds":[{"id":-1,"vk":65}]})",
     "invalid args `binds` for command `hotkeys_set`: invalid value: integer `-1`, expected u32"},
    {"hotkeys_set", R"({"binds":[{"id":1,"vk":4294967296}]})",
     "invalid args `binds` for command `hotkeys_set`: invalid value: integer `4294967296`, expected u32"},
    {"hotkeys_set", R"({"binds":[{"id":1,"vk":65.5}]})",
     "invalid args `binds` for command `hotkeys_set`: invalid type: floating point `65.5`, expected u32"},
    {"hotkeys_set", R"({"binds":[{"id":1,"vk":65,"shift":1}]})",
     "invalid args `binds` for command `hotkeys_set`: invalid type: integer `1`, expected a boolean"},
    {"hotkeys_set", R"({"binds":[[1]]})",
     "invalid args `binds` for command `hotkeys_set`: invalid length 1, expected struct Bind with 5 elements"},
    {"hotkeys_set", R"({"binds":[[1,65,false,false,false,true]]})",
     "invalid args `binds` for command `hotkeys_set`: trailing characters: struct Bind takes at most 5 elements, got 6"},
    {"hotkeys_set", R"({"binds":[[1,65,"x"]]})",
     "invalid args `binds` for command `hotkeys_set`: invalid type: string \"x\", expected a boolean"},
    // The second element is checked too, before anything changes.
    {"hotkeys_set", R"({"binds":[{"id":1,"vk":65},{"id":2}]})",
     "invalid args `binds` for command `hotkeys_set`: missing field `vk`"},
    {"notify_show", "{}", "invalid args `note` for command `notify_show`: invalid type: null, expected struct Note"},
    {"notify_show", R"({"note":{"lines":[],"tag":"c","reply":false}})",
     "invalid args `note` for command `notify_show`: missing field `title`"},
    {"notify_clear", R"({"tag":7})",
     "invalid args `tag` for command `notify_clear`: invalid type: integer `7`, expected a string"},
    {"set_badge", R"({"overlay":null,"tray":null,"size":32})",
     "invalid args `count` for command `set_badge`: command set_badge missing required key count"},
    {"set_badge", R"({"count":-1,"size":32})",
     "invalid args `count` for command `set_badge`: invalid value: integer `-1`, expected u32"},
    {"set_badge", R"({"count":1,"overlay":[256],"size":32})",
     "invalid args `overlay` for command `set_badge`: invalid value: integer `256`, expected u8"},
    {"set_badge", R"({"count":1,"tray":"x","size":32})",
     "invalid args `tray` for command `set_badge`: invalid type: string \"x\", expected a sequence"},
    {"set_badge", R"({"count":1})",
     "invalid args `size` for command `set_badge`: command set_badge missing required key size"},
    {"save_download", R"({"data":"AAAA"})",
     "invalid args `name` for command `save_download`: command save_download missing required key name"},
    {"save_download", R"({"name":"a.pdf","data":[1,2]})",
     "invalid args `data` for command `save_download`: invalid type: sequence, expected a string"},
    {"app_audio_start", R"({"exclude":false,"onData":{"__channel":1}})",
     "invalid args `pid` for command `app_audio_start`: command app_audio_start missing required key pid"},
    {"app_audio_start", R"({"pid":7,"exclude":"no","onData":{"__channel":1}})",
     "invalid args `exclude` for command `app_audio_start`: invalid type: string \"no\", expected a boolean"},
    {"app_audio_start", R"({"pid":7,"exclude":false})",
     "invalid args `onData` for command `app_audio_start`: command app_audio_start missing required key onData"},
    // Only the reference the page's bridge makes is a channel.
    {"app_audio_start", R"({"pid":7,"exclude":false,"onData":"__channel:1"})",
     "invalid args `onData` for command `app_audio_start`: invalid type: string \"__channel:1\", expected a channel"},
    {"app_audio_start", R"({"pid":7,"exclude":false,"onData":{"__channel":1,"id":2}})",
     "invalid args `onData` for command `app_audio_start`: invalid type: map, expected a channel"},
    {"app_audio_start", R"({"pid":7,"exclude":false,"onData":[1]})",
     "invalid args `onData` for command `app_audio_start`: invalid type: sequence, expected a channel"},
    {"app_audio_start", R"({"pid":7,"exclude":false,"onData":{"__channel":-1}})",
     "invalid args `onData` for command `app_audio_start`: invalid value: integer `-1`, expected a channel id"},
    // An argument value that is not an object has no keys.
    {"set_close_to_tray", "[true]",
     "invalid args `enabled` for command `set_close_to_tray`: command set_close_to_tray missing required key enabled"},
    {"secure_get", R"("e2e:x")",
     "invalid args `key` for command `secure_get`: command secure_get missing required key key"},
};

TEST_F(RegisteredCommands, RefusesUndecodableArgumentsWithExactTextsAndRunsNothing)
{
    // Every row must be answered before dispatch returns, with ok false and the error equal
    // character for character. Afterwards no fake may show any effect, so decoding failures stop
    // each command before its body runs.
    for (const auto& c : kRefusals) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        const Answer a = call(dispatcher, QString::fromLatin1(c.command), json(c.args));
        ASSERT_TRUE(a.answered);
        EXPECT_FALSE(a.result.ok);
        EXPECT_EQ(a.result.error.toStdString(), c.error);
    }
    expectNothingRan();
}

TEST_F(RegisteredCommands, TableCoversEveryRegisteredCommandWithArguments)
{
    // Collects the commands that have refusal rows. Every registered command with a non-empty
    // argument table must be among them, while commands without arguments need none.
    std::set<QString> covered;
    for (const auto& c : kRefusals)
        covered.insert(QString::fromLatin1(c.command));
    for (const CommandSpec* spec : dispatcher.commands()) {
        if (!spec->args.empty()) {
            EXPECT_TRUE(covered.count(spec->name)) << spec->name.toStdString() << " has no refusal rows";
        }
    }
}

TEST_F(RegisteredCommands, OnlyCommandsWithBodiesAreRegistered)
{
    std::set<QString> names;
    for (const CommandSpec* spec : dispatcher.commands())
        names.insert(spec->name);
    // Pins the exact set of names, so adding or losing a registration fails here until the list is
    // updated.
    EXPECT_EQ(names,
              (std::set<QString>{"app_info", "idle_seconds", "set_close_to_tray", "secure_get", "secure_set",
                                 "secure_delete", "hotkeys_set", "hotkeys_listening", "notify_show", "notify_clear",
                                 "set_badge", "save_download", "app_audio_list", "app_audio_start", "app_audio_stop"}));
}

TEST_F(RegisteredCommands, UnknownAndCaseVariantNamesAreNotFound)
{
    // The names differ in case, carry a trailing space, are empty, are not registered, or use
    // another naming style. Each must fail with "Command <name> not found".
    for (const char* name : {"App_info", "APP_INFO", "Set_close_to_tray", "secure_GET", "net_probe", "Set_badge",
                             "update_install", "app_info ", "", "window:minimize"}) {
        SCOPED_TRACE(name);
        // The arguments would satisfy set_close_to_tray and secure_get, so any failure comes from
        // the name lookup, which runs before decoding.
        const Answer a = call(dispatcher, QString::fromLatin1(name), json(R"({"enabled":false,"key":"e2e:x"})"));
        ASSERT_TRUE(a.answered);
        EXPECT_FALSE(a.result.ok);
        EXPECT_EQ(a.result.error, QStringLiteral("Command %1 not found").arg(QString::fromLatin1(name)));
    }
    expectNothingRan();
}

TEST_F(RegisteredCommands, AppInfoReportsVersionAndTheRealPlatform)
{
    // app_info has no arguments, so an empty object is passed.
    const Answer a = call(dispatcher, QStringLiteral("app_info"), QJsonObject{});
    ASSERT_TRUE(a.result.ok);
    const auto info = a.result.value.toObject();
    EXPECT_EQ(info.value("version").toString(), QStringLiteral("0.19.2"));
    // os and arch must match operatingSystemName and architectureName. On x86-64 Linux builds they
    // are also pinned to the literal strings.
    EXPECT_EQ(info.value("os").toString(), operatingSystemName());
    EXPECT_EQ(info.value("arch").toString(), architectureName());
#if defined(__linux__) && defined(__x86_64__)
    EXPECT_EQ(info.value("os").toString(), QStringLiteral("linux"));
    EXPECT_EQ(info.value("arch").toString(), QStringLiteral("x86_64"));
#endif
}

TEST_F(RegisteredCommands, SetCloseToTraySwapsTheFlag)
{
    // Disabling clears the shared flag. The second call adds an unknown key beside enabled, which
    // is ignored, and the command answers with a null value.
    EXPECT_TRUE(call(dispatcher, QStringLiteral("set_close_to_tray"), json(R"({"enabled":false})")).result.ok);
    EXPECT_FALSE(closeToTray->load());
    const Answer a = call(dispatcher, QStringLiteral("set_close_to_tray"), json(R"({"enabled":true,"extra":1})"));
    EXPECT_TRUE(a.result.ok);
    EXPECT_TRUE(a.result.value.isNull());
    EXPECT_TRUE(closeToTray->load());
}

TEST_F(RegisteredCommands, IdleSecondsAnswersTheClockOrItsError)
{
    // The fake clock's answer holds either a number of seconds or an error text. Here 90 is passed
    // through as the value.
    idle->answer = std::uint32_t{90};
    // idle_seconds takes no arguments, so both a null value and an empty object are accepted as
    // its argument value.
    Answer a = call(dispatcher, QStringLiteral("idle_seconds"), QJsonValue::Null);
    ASSERT_TRUE(a.result.ok);
    EXPECT_EQ(a.result.value.toInt(), 90);

    // With the unavailable text as the clock's answer, the command fails and that text becomes its
    // error.
    idle->answer = idleUnavailableText();
    a = call(dispatcher, QStringLiteral("idle_seconds"), QJsonObject{});
    EXPECT_FALSE(a.result.ok);
    EXPECT_EQ(a.result.error, QStringLiteral("idle time is not available on this desktop"));
}

// One decoding case for a single argument named k.
struct DecodeCase {
    ArgType type;
    const char* value;  // JSON, or nullptr for a missing key
    const char* reason; // nullptr: decodes
};

TEST(DecodeArgs, NumbersAndBytesAreRangeChecked)
{
    // Out-of-range integers are reported as invalid values and wrong JSON kinds as invalid types,
    // so 1.5 or "80" for a u16 is a type error. From the rows, whole numbers within the 64-bit
    // range are named as integers, while 100000000000000000000 lies beyond it and is written as
    // floating point 1e20.
    const DecodeCase cases[] = {
        {ArgType::U16, "0", nullptr},
        {ArgType::U16, "65535", nullptr},
        {ArgType::U16, "65536", "invalid value: integer `65536`, expected u16"},
        {ArgType::U16, "70000", "invalid value: integer `70000`, expected u16"},
        {ArgType::U16, "-1", "invalid value: integer `-1`, expected u16"},
        {ArgType::U16, "1.5", "invalid type: floating point `1.5`, expected u16"},
        {ArgType::U16, "\"80\"", "invalid type: string \"80\", expected u16"},
        {ArgType::U32, "4294967295", nullptr},
        {ArgType::U32, "4294967296", "invalid value: integer `4294967296`, expected u32"},
        {ArgType::U32, "true", "invalid type: boolean `true`, expected u32"},
        {ArgType::Bytes, "[0,255]", nullptr},
        {ArgType::Bytes, "[1,300]", "invalid value: integer `300`, expected u8"},
        {ArgType::Bytes, "[\"a\"]", "invalid type: string \"a\", expected u8"},
        {ArgType::Bytes, "null", "invalid type: null, expected a sequence"},
        {ArgType::OptionalBytes, "null", nullptr},
        {ArgType::OptionalBytes, nullptr, nullptr},
        {ArgType::OptionalBytes, "{}", "invalid type: map, expected a sequence"},
        {ArgType::String, "\"say \\\"hi\\\"\"", nullptr},
        {ArgType::String, nullptr, "command cmd missing required key k"},
        // Floating point as the decoder writes it: shortest, with a decimal
        // point or an exponent.
        {ArgType::U32, "1e300", "invalid type: floating point `1e300`, expected u32"},
        {ArgType::U32, "100000000000000000000", "invalid type: floating point `1e20`, expected u32"},
        {ArgType::U32, "18446744073709549568", "invalid value: integer `18446744073709549568`, expected u32"},
        {ArgType::U32, "-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u32"},
        {ArgType::Bool, "0.000015", "invalid type: floating point `0.000015`, expected a boolean"},
        {ArgType::Bool, "1.5e-7", "invalid type: floating point `1.5e-7`, expected a boolean"},
        {ArgType::Bool, "-123.25", "invalid type: floating point `-123.25`, expected a boolean"},
        // Strings quoted with escapes for quotes, backslashes and invisible characters.
        {ArgType::Bool, R"("a\"b\\c")", R"(invalid type: string "a\"b\\c", expected a boolean)"},
        {ArgType::Bool, R"("1\n2\t3\r\u0000\u0007\u007f")",
         R"(invalid type: string "1\n2\t3\r\0\u{7}\u{7f}", expected a boolean)"},
        {ArgType::Bool, R"("x\u200by\u0301 é😀")", R"(invalid type: string "x\u{200b}y\u{301} é😀", expected a boolean)"},
    };
    // Each case decodes one key k for a command named cmd. A failure comes back as a QString made
    // of the prefix "invalid args `k` for command `cmd`: " and the reason.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(missing)");
        QJsonObject args;
        // Leaving the key out tests missing keys: OptionalBytes accepts it, and String reports the
        // missing required key.
        if (c.value)
            args.insert("k", json(c.value));
        const auto decoded = decodeArgs("cmd", {{"k", c.type}}, args);
        if (!c.reason) {
            EXPECT_TRUE(std::holds_alternative<DecodedArgs>(decoded));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<QString>(decoded));
        EXPECT_EQ(std::get<QString>(decoded).toStdString(),
                  std::string("invalid args `k` for command `cmd`: ") + c.reason);
    }
}

TEST(DecodeArgs, DecodedValuesConvert)
{
    // count 4000000000 is above the int32 range but fits a u32. overlay is left out and must read
    // back as no bytes, while tray is decoded from its list of numbers.
    const auto decoded = decodeArgs("cmd",
                                    {{"port", ArgType::U16},
                                     {"count", ArgType::U32},
                                     {"overlay", ArgType::OptionalBytes},
                                     {"tray", ArgType::OptionalBytes}},
                                    json(R"({"port":443,"count":4000000000,"tray":[1,2,255]})"));
    ASSERT_TRUE(std::holds_alternative<DecodedArgs>(decoded));
    const auto& a = std::get<DecodedArgs>(decoded);
    EXPECT_EQ(a.u16("port"), 443);
    EXPECT_EQ(a.u32("count"), 4000000000u);
    EXPECT_FALSE(a.bytes("overlay").has_value()); // missing is null
    EXPECT_EQ(a.bytes("tray"), QByteArray("\x01\x02\xff", 3));
}

// byteList returns either the bytes or a bare reason without the args prefix.
TEST(DecodeArgs, ByteListsAreReadInOnePass)
{
    // Each number is read once, as the bytes it stands for; the first one that
    // is not a whole number 0-255 gives the reason.
    const struct {
        const char* value;
        // Expected bytes in hex, or nullptr when the list must be refused.
        const char* bytes;  // nullptr: refused
        const char* reason; // when refused
    } cases[] = {
        {"[]", "", nullptr},
        {"[0,1,127,128,255]", "00017f80ff", nullptr},
        {"[1.0,255.0,-0.0]", "01ff00", nullptr},
        {"[0,-1]", nullptr, "invalid value: integer `-1`, expected u8"},
        {"[256,0]", nullptr, "invalid value: integer `256`, expected u8"},
        {"[4294967296]", nullptr, "invalid value: integer `4294967296`, expected u8"},
        {"[1.5]", nullptr, "invalid type: floating point `1.5`, expected u8"},
        {"[1e300]", nullptr, "invalid type: floating point `1e300`, expected u8"},
        {"[true]", nullptr, "invalid type: boolean `true`, expected u8"},
        {"[null]", nullptr, "invalid type: null, expected u8"},
        {"[[1]]", nullptr, "invalid type: sequence, expected u8"},
        {"{\"0\":1}", nullptr, "invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Whole-valued floats such as 1.0, 255.0 and -0.0 are accepted as bytes 01, ff and 00, and
        // 1.5 is not. The first failing element gives the reason, so [256,0] reports 256.
        const auto read = byteList(json(c.value));
        if (c.bytes) {
            ASSERT_TRUE(std::holds_alternative<QByteArray>(read)) << std::get<QString>(read).toStdString();
            EXPECT_EQ(std::get<QByteArray>(read).toHex().toStdString(), c.bytes);
        } else {
            ASSERT_TRUE(std::holds_alternative<QString>(read));
            EXPECT_EQ(std::get<QString>(read).toStdString(), c.reason);
        }
    }
    // A badge picture's length, through the decoder.
    QJsonArray picture;
    // 32 * 32 * 4 = 4096 values, four per pixel of a 32-pixel square. i % 256 makes index 256 wrap
    // to 0, and the last value is 4095 % 256 = 255.
    for (int i = 0; i < 32 * 32 * 4; ++i)
        picture.append(i % 256);
    const auto decoded = decodeArgs("cmd", {{"overlay", ArgType::OptionalBytes}}, QJsonObject{{"overlay", picture}});
    ASSERT_TRUE(std::holds_alternative<DecodedArgs>(decoded));
    const auto bytes = std::get<DecodedArgs>(decoded).bytes("overlay");
    ASSERT_TRUE(bytes.has_value());
    ASSERT_EQ(bytes->size(), 4096);
    EXPECT_EQ(static_cast<unsigned char>(bytes->at(4095)), 255);
    EXPECT_EQ(static_cast<unsigned char>(bytes->at(256)), 0);
}

TEST(Dispatcher, ACommandIsAddedOnce)
{
    // add throws logic_error for a name already present, for an empty name and for a null body.
    // Only the first registration remains.
    CommandDispatcher d(qApp, QThreadPool::globalInstance());
    const CommandBody body = [](const DecodedArgs&, const Responder& respond) { respond(CommandResult::success(1)); };
    d.add({"app_info", {}, RunMode::AtOnce, body});
    EXPECT_THROW(d.add({"app_info", {}, RunMode::AtOnce, body}), std::logic_error);
    EXPECT_THROW(d.add({"", {}, RunMode::AtOnce, body}), std::logic_error);
    EXPECT_THROW(d.add({"idle_seconds", {}, RunMode::AtOnce, nullptr}), std::logic_error);
    EXPECT_EQ(d.commands().size(), 1u);
}

TEST(Dispatcher, TasksRunOffTheMainThreadAndAnswerOnIt)
{
    CommandDispatcher d(qApp, QThreadPool::globalInstance());
    std::atomic<QThread*> ranOn{nullptr};
    // Registers a Task-mode command with host and port arguments. Its body records the thread it
    // ran on and answers with "host:port".
    d.add({"net_probe",
           {{"host", ArgType::String}, {"port", ArgType::U16}},
           RunMode::Task,
           [&ranOn](const DecodedArgs& a, const Responder& respond) {
               ranOn = QThread::currentThread();
               respond(CommandResult::success(a.string("host") + ":" + QString::number(a.u16("port"))));
           }});

    std::vector<CommandResult> answers;
    std::vector<QThread*> answeredOn;
    const auto collect = [&](const CommandResult& r) {
        answers.push_back(r);
        answeredOn.push_back(QThread::currentThread());
    };
    // The second call's port of 70000 fails u16 decoding. Neither answer arrives before dispatch
    // returns, not even this decoding refusal.
    d.dispatch("net_probe", json(R"({"host":"127.0.0.1","port":80})"), collect);
    d.dispatch("net_probe", json(R"({"host":"127.0.0.1","port":70000})"), collect);
    EXPECT_TRUE(answers.empty()); // nothing answers inside the handler

    // Waiting for the pool lets the body finish, and processing events then delivers the answers
    // queued for the main thread.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    ASSERT_EQ(answers.size(), 2u);
    // The body ran off the main thread, while every answer, the refusal included, was delivered on
    // it.
    EXPECT_NE(ranOn.load(), QThread::currentThread());
    for (QThread* t : answeredOn)
        EXPECT_EQ(t, QThread::currentThread());
    int ok = 0;
    for (const auto& r : answers) {
        if (r.ok) {
            ++ok;
            EXPECT_EQ(r.value.toString(), QStringLiteral("127.0.0.1:80"));
        } else {
            EXPECT_EQ(r.error,
                      QStringLiteral(
                          "invalid args `port` for command `net_probe`: invalid value: integer `70000`, expected u16"));
        }
    }
    EXPECT_EQ(ok, 1);
}

} // namespace
