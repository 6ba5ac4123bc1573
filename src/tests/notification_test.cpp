/*
 * Tests the notification logic. It covers toast XML building, the icon file name, tag and app-id
 * helpers, JSON decoding of a Note, and mapping toast activation arguments to page events. It also
 * covers the notify and badge commands run through a CommandDispatcher, tooltip and badged-icon
 * drawing, and the HeldNotes buffer. Generated XML is read back with QXmlStreamReader, so
 * assertions check what a reader sees rather than raw text. The command fixture injects fake
 * notifier and launcher objects, plus callbacks that record badge updates and capture the
 * page-gone hook, so each command's effects can be inspected after dispatch.
 */
#include "commands/notification_logic.h"
#include "commands/notify_commands.h"
#include "core/command_dispatcher.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

using namespace velko;

namespace {

QJsonValue json(const char* text)
{
    // QJsonDocument::fromJson accepts only an array or object at top level. Wrapping the text in
    // brackets lets a bare value such as R"("note")" be parsed, and element 0 is that value.
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

Note note(QStringList lines = {QStringLiteral("hi")})
{
    // A default note has title "Ana", tag "c1" and one line "hi". Each test changes only the
    // fields it cares about.
    Note n;
    n.title = QStringLiteral("Ana");
    n.lines = std::move(lines);
    n.tag = QStringLiteral("c1");
    return n;
}

// The toast's texts, actions and element order as a reader of the XML sees
// them; fails the test when the document is not well formed.
struct ParsedToast {
    // Names of every start element in document order, used to check structure such as `audio`
    // being the last child.
    QStringList elements;
    QStringList texts;
    QStringList actions; // "content|arguments"
    QString placeholder;
    QString imageSrc;
};

ParsedToast parseToast(const QString& xml)
{
    ParsedToast t;
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        // Only start elements are of interest; text, end tags and the document start are skipped.
        if (r.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = r.name().toString();
        t.elements << name;
        // Attributes are copied before readElementText, which moves the reader past the element's
        // end tag.
        const auto a = r.attributes();
        if (name == QLatin1String("text"))
            t.texts << r.readElementText();
        else if (name == QLatin1String("action"))
            t.actions << a.value(QLatin1String("content")).toString() + QLatin1Char('|')
                    + a.value(QLatin1String("arguments")).toString();
        else if (name == QLatin1String("input"))
            t.placeholder = a.value(QLatin1String("placeHolderContent")).toString();
        else if (name == QLatin1String("image"))
            t.imageSrc = a.value(QLatin1String("src")).toString();
    }
    // A malformed document stops the reader with an error. Printing the XML alongside it shows
    // which escaping went wrong, and the partly filled result is still returned.
    EXPECT_FALSE(r.hasError()) << r.errorString().toStdString() << " in " << xml.toStdString();
    return t;
}

} // namespace

TEST(ToastXml, TextsComeBackAsTypedAndTheDocumentStaysWellFormed)
{
    struct Case {
        QString typed;
        QString shown;
    };
    // Markup characters come back unchanged after parsing, so they were escaped. Control
    // characters other than tab (bell, NUL) are removed. U+FFFE, U+FFFF and lone surrogates are
    // removed. A valid surrogate pair such as the emoji is kept.
    const std::vector<Case> cases = {
        {QStringLiteral("a < b & \"c\" 'd' > e"), QStringLiteral("a < b & \"c\" 'd' > e")},
        {QStringLiteral("tab\tbell\x07nul") + QChar(0) + QStringLiteral("end"), QStringLiteral("tab\tbellnulend")},
        {QStringLiteral("x") + QChar(0xFFFE) + QChar(0xFFFF) + QChar(0xD800) + QStringLiteral("y") + QChar(0xDC00),
         QStringLiteral("xy")},
        {QStringLiteral("smile \U0001F600 kept"), QStringLiteral("smile \U0001F600 kept")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // The title, the single line and the attribution all carry the typed text, so three equal
        // text elements are expected.
        Note n = note({c.typed});
        n.title = c.typed;
        n.attribution = c.typed;
        const ParsedToast t = parseToast(toastXml(n, std::nullopt));
        EXPECT_EQ(t.texts, (QStringList{c.shown, c.shown, c.shown}));
    }
}

TEST(ToastXml, BodyActionsAndOrder)
{
    struct Case {
        const char* name;
        Note note;
        std::optional<QString> image;
        QStringList texts;
        QStringList actions;
        QString placeholder;
    };
    // With six lines only the last four are shown, joined by newlines into one text element:
    // "3\n4\n5\n6".
    Note six = note({"1", "2", "3", "4", "5", "6"});
    Note replyNoHint = note();
    replyNoHint.reply = true;
    Note replyHint = replyNoHint;
    replyHint.replyHint = QStringLiteral("Message @ana");
    replyHint.buttons = {{QStringLiteral("Join"), QStringLiteral("open")}};
    Note buttonsOnly = note();
    buttonsOnly.buttons = {{QStringLiteral("Answer"), QStringLiteral("answer")},
                           {QStringLiteral("A&B"), QStringLiteral("x")}};
    Note attributed = note();
    attributed.attribution = QStringLiteral("#general · Home");
    // Buttons become actions with arguments "btn:" plus the id. With reply, "Send|reply" comes
    // first and "Mark as read|read" last, and the placeholder is the hint or "Reply" when there is
    // none. Without reply there is no Mark as read.
    const std::vector<Case> cases = {
        {"six lines show the last four", six, std::nullopt, {"Ana", "3\n4\n5\n6"}, {}, {}},
        {"reply without hint", replyNoHint, std::nullopt, {"Ana", "hi"}, {"Send|reply", "Mark as read|read"}, "Reply"},
        {"reply with hint and a button named open",
         replyHint,
         std::nullopt,
         {"Ana", "hi"},
         {"Send|reply", "Join|btn:open", "Mark as read|read"},
         "Message @ana"},
        {"buttons without reply: no Mark as read",
         buttonsOnly,
         std::nullopt,
         {"Ana", "hi"},
         {"Answer|btn:answer", "A&B|btn:x"},
         {}},
        {"attribution and image",
         attributed,
         QStringLiteral("file:///tmp/velko-notify/c1-3.png"),
         {"Ana", "hi", "#general · Home"},
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString xml = toastXml(c.note, c.image);
        const ParsedToast t = parseToast(xml);
        EXPECT_EQ(t.texts, c.texts);
        EXPECT_EQ(t.actions, c.actions);
        EXPECT_EQ(t.placeholder, c.placeholder);
        // With no image there is no image element, so imageSrc stays empty.
        EXPECT_EQ(t.imageSrc, c.image.value_or(QString()));
        // `actions` is written even when empty; `audio` is the last child.
        EXPECT_TRUE(t.elements.contains(QStringLiteral("actions")));
        EXPECT_EQ(t.elements.last(), QStringLiteral("audio"));
        // The toast's launch argument is "open", which noteEventFor maps to a notification click.
        EXPECT_TRUE(xml.startsWith(QStringLiteral("<toast launch=\"open\"><visual>")));
        EXPECT_TRUE(xml.endsWith(QStringLiteral("<audio silent=\"true\"/></toast>")));
    }
}

TEST(ToastNames, IconFileNameTagAndAppId)
{
    // Only ASCII letters, digits and hyphens survive in the stem: "squad 1/é_x-y" loses the space,
    // slash, é and underscore. A stem with nothing left gives "-9.png". A 50-character stem is cut
    // to 40 before "-<size>.png" is appended.
    EXPECT_EQ(toastIconFileName(QStringLiteral("123-abc"), 512), QStringLiteral("123-abc-512.png"));
    EXPECT_EQ(toastIconFileName(QStringLiteral("squad 1/é_x-y"), 7), QStringLiteral("squad1x-y-7.png"));
    EXPECT_EQ(toastIconFileName(QStringLiteral("éé ü!"), 9), QStringLiteral("-9.png"));
    EXPECT_EQ(toastIconFileName(QString(50, QLatin1Char('a')), 1), QString(40, QLatin1Char('a')) + "-1.png");
    // Tags longer than 64 characters are cut to 64; shorter ones pass unchanged.
    EXPECT_EQ(toastTag(QString(70, QLatin1Char('t'))).size(), 64);
    EXPECT_EQ(toastTag(QStringLiteral("short")), QStringLiteral("short"));

    const QString id = QStringLiteral("dev.quenlark.app");
    const QString borrowed =
        QStringLiteral("{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe");
    // The size check pins the literal. A Windows-style base path ending in target\debug or
    // target\release yields this id. Any other path, a POSIX path with the same ending, or no path
    // yields the given id.
    EXPECT_EQ(borrowed.size(), 76);
    EXPECT_EQ(toastAppId(QStringLiteral("C:\\src\\velko\\target\\debug"), id), borrowed);
    EXPECT_EQ(toastAppId(QStringLiteral("C:\\src\\velko\\target\\release"), id), borrowed);
    EXPECT_EQ(toastAppId(QStringLiteral("C:\\Program Files\\Velko"), id), id);
    EXPECT_EQ(toastAppId(QStringLiteral("/home/u/target/debug"), id), id);
    EXPECT_EQ(toastAppId(std::nullopt, id), id);
}

TEST(NoteDecoding, RefusesBadNotesAndKeepsGoodOnes)
{
    struct Case {
        const char* json;
        const char* error; // nullptr: decodes
    };
    // Error texts are compared exactly. title, lines, tag and reply are required. iconPng entries
    // must be integers from 0 to 255. Each button must be a pair of strings. Extra keys and null
    // optional fields are accepted.
    const Case cases[] = {
        {R"({"lines":[],"tag":"t","reply":false})", "missing field `title`"},
        {R"({"title":"a","tag":"t","reply":false})", "missing field `lines`"},
        {R"({"title":"a","lines":[],"reply":false})", "missing field `tag`"},
        {R"({"title":"a","lines":[],"tag":"t"})", "missing field `reply`"},
        {R"({"title":5,"lines":[],"tag":"t","reply":false})", "invalid type: integer `5`, expected a string"},
        {R"({"title":"a","lines":"x","tag":"t","reply":false})", "invalid type: string \"x\", expected a sequence"},
        {R"({"title":"a","lines":[1],"tag":"t","reply":false})", "invalid type: integer `1`, expected a string"},
        {R"({"title":"a","lines":[],"tag":"t","reply":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"title":"a","lines":[],"tag":"t","reply":false,"iconPng":[1,256]})",
         "invalid value: integer `256`, expected u8"},
        {R"({"title":"a","lines":[],"tag":"t","reply":false,"iconPng":[-1]})",
         "invalid value: integer `-1`, expected u8"},
        {R"({"title":"a","lines":[],"tag":"t","reply":false,"iconPng":[1.5]})",
         "invalid type: floating point `1.5`, expected u8"},
        {R"({"title":"a","lines":[],"tag":"t","reply":false,"attribution":3})",
         "invalid type: integer `3`, expected a string"},
        {R"({"title":"a","lines":[],"tag":"t","reply":false,"buttons":[["Join"]]})",
         "invalid type: sequence, expected a tuple of size 2"},
        {R"({"title":"a","lines":[],"tag":"t","reply":false,"buttons":[["Join",1]]})",
         "invalid type: integer `1`, expected a string"},
        {R"("note")", "invalid type: string \"note\", expected struct Note"},
        {R"({"title":"a","lines":["x"],"tag":"t","reply":true,"attribution":null,"iconPng":null,"replyHint":null,"extra":1})",
         nullptr},
        {R"({"title":"a","lines":[],"tag":"t","reply":false,"iconPng":[0,255],"buttons":[["Join","open"]]})", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto decoded = decodeNote(json(c.json));
        if (c.error) {
            ASSERT_TRUE(std::holds_alternative<QString>(decoded));
            EXPECT_EQ(std::get<QString>(decoded).toStdString(), c.error);
        } else {
            ASSERT_TRUE(std::holds_alternative<Note>(decoded)) << std::get<QString>(decoded).toStdString();
        }
    }
    const Note full = std::get<Note>(decodeNote(json(
        R"({"title":"a\u0000b","lines":["x"],"tag":"t","reply":false,"iconPng":[0,255],"buttons":[["Join","open"]]})")));
    EXPECT_EQ(full.title, QStringLiteral("ab"));
    EXPECT_EQ(full.iconPng, QByteArray("\x00\xff", 2));
    ASSERT_EQ(full.buttons.size(), 1u);
    EXPECT_EQ(full.buttons[0].second, QStringLiteral("open"));
}

TEST(NoteActivation, MapsArgumentsToPageEvents)
{
    struct Case {
        const char* argument;
        std::optional<QString> reply;
        bool expected;
        bool focus;
        const char* event;
        const char* payload;
    };
    // "reply" without text yields no event. "btn:" with an empty id still gives a button event. An
    // unknown argument falls back to a click. Click and button events focus the window; read and
    // reply do not.
    const Case cases[] = {
        {"open", std::nullopt, true, true, "notification-click", R"("c1")"},
        {"read", std::nullopt, true, false, "notification-read", R"("c1")"},
        {"reply", QStringLiteral("on my way"), true, false, "notification-reply", R"({"tag":"c1","text":"on my way"})"},
        {"reply", std::nullopt, false, false, "", ""},
        {"btn:", std::nullopt, true, true, "notification-button", R"({"id":"","tag":"c1"})"},
        {"btn:open", std::nullopt, true, true, "notification-button", R"({"id":"open","tag":"c1"})"},
        {"something", std::nullopt, true, true, "notification-click", R"("c1")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const auto event = noteEventFor(QStringLiteral("c1"), QString::fromLatin1(c.argument), c.reply);
        ASSERT_EQ(event.has_value(), c.expected);
        if (!event)
            continue;
        EXPECT_EQ(event->focusWindow, c.focus);
        EXPECT_EQ(event->name.toStdString(), c.event);
        // The payload may be a bare string, so it is wrapped in an array to serialize and compared
        // with the expected text wrapped the same way.
        EXPECT_EQ(QJsonDocument(QJsonArray{event->payload}).toJson(QJsonDocument::Compact),
                  QByteArray("[") + c.payload + "]");
    }
}

namespace {

class FakeNotifier final : public DesktopNotifier {
public:
    // Each call is only recorded, so liveCount counts every note shown and clear never lowers it.
    void show(const Note& note) override { shown.push_back(note); }
    void clear(const QString& tag) override { cleared.push_back(tag); }
    void clearAll() override { ++clearedAll; }
    std::size_t liveCount() const override { return shown.size(); }
    std::vector<Note> shown;
    QStringList cleared;
    int clearedAll = 0;
};

class FakeLauncher final : public LauncherBadge {
public:
    void setCount(std::uint32_t count) override { counts.push_back(count); }
    std::vector<std::uint32_t> counts;
};

} // namespace

class NotifyCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both callbacks capture `this`. pageGone keeps the hook that the commands register, so a
        // test can fire it as if the page had ended.
        CommandServices services;
        services.notifier = notifier;
        services.launcher = launcher;
        services.showBadge = [this](const BadgeUpdate& b) { badges.push_back(b); };
        services.whenPageGone = [this](std::function<void()> hook) { pageGone = std::move(hook); };
        addNotifyCommands(dispatcher, services);
    }
    CommandResult call(const char* name, const QJsonValue& args)
    {
        // A command that never calls back reads as a failure with "no answer". A success is seen
        // only if dispatch runs the callback before it returns.
        CommandResult result = CommandResult::failure(QStringLiteral("no answer"));
        dispatcher.dispatch(QString::fromLatin1(name), args, [&](const CommandResult& r) { result = r; });
        return result;
    }

    CommandDispatcher dispatcher{qApp, QThreadPool::globalInstance()};
    std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
    std::vector<BadgeUpdate> badges;
    std::function<void()> pageGone;
};

TEST_F(NotifyCommands, ThePagesEndWithdrawsEveryNotification)
{
    ASSERT_TRUE(pageGone) << "the notify commands watch for the page's end";
    EXPECT_EQ(notifier->clearedAll, 0);
    pageGone();
    EXPECT_EQ(notifier->clearedAll, 1);
}

TEST_F(NotifyCommands, ShowAndClearReachTheNotifierOnlyWithAGoodNote)
{
    // Without a tag the note does not decode, so the command fails and the notifier is never
    // called.
    EXPECT_FALSE(call("notify_show", json(R"({"note":{"title":"a","lines":[],"reply":false}})")).ok);
    EXPECT_TRUE(notifier->shown.empty());
    const CommandResult ok =
        call("notify_show", json(R"({"note":{"title":"Ana","lines":["hi"],"tag":"c1","reply":true}})"));
    EXPECT_TRUE(ok.ok);
    // A successful notify_show answers with a null value.
    EXPECT_TRUE(ok.value.isNull());
    ASSERT_EQ(notifier->shown.size(), 1u);
    EXPECT_EQ(notifier->shown[0].tag, QStringLiteral("c1"));
    EXPECT_TRUE(notifier->shown[0].reply);
    EXPECT_TRUE(call("notify_clear", json(R"({"tag":"c1"})")).ok);
    EXPECT_EQ(notifier->cleared, QStringList{QStringLiteral("c1")});
}

TEST_F(NotifyCommands, SetBadgeUsesOnlyPicturesOfTheRightSize)
{
    // Returns n channel values where every fourth (alpha) is 255 and the rest are 200. This gives
    // opaque grey RGBA pixels.
    const auto pixels = [](int n) {
        QJsonArray a;
        for (int i = 0; i < n; ++i)
            a.append(i % 4 == 3 ? 255 : 200);
        return a;
    };
    struct Case {
        const char* name;
        std::uint32_t count;
        QJsonValue overlay;
        double size;
        bool overlayUsed;
    };
    // An overlay is used only when it has exactly size·size·4 values; 2×2 needs 16. Size 0 with an
    // empty array is refused. The count reaches the badge and launcher whether or not the picture
    // is used.
    const std::vector<Case> cases = {
        {"right length", 10, pixels(2 * 2 * 4), 2, true},
        {"one byte short", 10, pixels(2 * 2 * 4 - 1), 2, false},
        {"size 0 with an empty picture", 3, QJsonArray{}, 0, false},
        // 65536 · 65536 · 4 wraps to 0 in 32 bits and would match an empty array.
        {"size whose product wraps", 3, QJsonArray{}, 65536, false},
        {"no picture", 0, QJsonValue::Null, 32, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        badges.clear();
        launcher->counts.clear();
        const QJsonObject args{
            {"count", static_cast<double>(c.count)}, {"overlay", c.overlay}, {"tray", c.overlay}, {"size", c.size}};
        EXPECT_TRUE(call("set_badge", args).ok);
        ASSERT_EQ(badges.size(), 1u);
        EXPECT_EQ(badges[0].count, c.count);
        EXPECT_EQ(badges[0].overlay.has_value(), c.overlayUsed);
        EXPECT_EQ(badges[0].tray.has_value(), c.overlayUsed);
        EXPECT_EQ(launcher->counts, std::vector<std::uint32_t>{c.count});
    }
    badges.clear();
    // Sixteen values make a 2×2 picture, so pixel (1,1) is opaque (200,200,200). A null tray is
    // accepted alongside a valid overlay.
    call("set_badge", QJsonObject{{"count", 1}, {"overlay", pixels(16)}, {"tray", QJsonValue::Null}, {"size", 2}});
    ASSERT_EQ(badges.size(), 1u);
    EXPECT_EQ(badges[0].overlay->pixelColor(1, 1), QColor(200, 200, 200, 255));
}

TEST(BadgeTexts, TooltipFollowsTheCount)
{
    // A count of zero gives the bare name. Otherwise an em dash and the count follow, with
    // "notification" singular only for 1.
    EXPECT_EQ(badgeTooltip(QStringLiteral("Velko"), 0), QStringLiteral("Velko"));
    EXPECT_EQ(badgeTooltip(QStringLiteral("Velko"), 1), QStringLiteral("Velko \u2014 1 new notification"));
    EXPECT_EQ(badgeTooltip(QStringLiteral("Velko"), 10), QStringLiteral("Velko \u2014 10 new notifications"));
}

TEST(BadgeTexts, BadgedIconsAreDrawnOncePerPicture)
{
    QImage icon(256, 256, QImage::Format_ARGB32);
    icon.fill(Qt::blue);
    // The second argument bounds how many badged icons are kept, as the capacity check below
    // shows.
    BadgedIcons icons(icon, 2);
    const auto pill = [](QColor color) {
        QImage overlay(32, 32, QImage::Format_RGBA8888);
        overlay.fill(color);
        return overlay;
    };
    // The window sizes only, each with the overlay over its lower-right quarter.
    const auto colourAt = [](const QIcon& i, int side, double f) {
        const QImage image = i.pixmap(side, side).toImage();
        EXPECT_EQ(image.size(), QSize(side, side));
        // Samples at fraction f of the side. At 0.9 the point falls in the overlay's lower-right
        // quarter; at 0.25 it falls on the bare icon. For side 64 these are (57,57) and (16,16).
        return image.pixelColor(static_cast<int>(f * side), static_cast<int>(f * side));
    };
    const QIcon red = icons.with(pill(Qt::red));
    // Only the window sizes 64 and 32 are present, not the 256 of the source icon.
    EXPECT_EQ(red.availableSizes(), (QList<QSize>{{64, 64}, {32, 32}}));
    for (const int side : kWindowIconSizes) {
        SCOPED_TRACE(side);
        EXPECT_EQ(colourAt(red, side, 0.9), QColor(Qt::red));
        EXPECT_EQ(colourAt(red, side, 0.25), QColor(Qt::blue));
    }
    // The same pixels again (a new image, as every update brings): the icon drawn before.
    EXPECT_EQ(icons.with(pill(Qt::red)).cacheKey(), red.cacheKey());
    const QIcon green = icons.with(pill(Qt::green));
    EXPECT_EQ(colourAt(green, 64, 0.9), QColor(Qt::green));
    const QIcon plain = icons.with(std::nullopt);
    EXPECT_EQ(colourAt(plain, 64, 0.9), QColor(Qt::blue));
    EXPECT_EQ(plain.cacheKey(), icons.with(std::nullopt).cacheKey());
    // Past its capacity it draws again, still right.
    EXPECT_EQ(colourAt(icons.with(pill(Qt::yellow)), 64, 0.9), QColor(Qt::yellow));
    // Red may have been dropped after yellow went past the capacity of 2, yet a redraw still shows
    // red.
    EXPECT_EQ(colourAt(icons.with(pill(Qt::red)), 32, 0.9), QColor(Qt::red));
    // No program icon: no window icon, badged or not.
    BadgedIcons none{QImage()};
    // A null program image gives a null icon even with an overlay.
    EXPECT_TRUE(none.with(pill(Qt::red)).isNull());
}

TEST(BadgeTexts, OverlaySitsOnTheLowerRightQuarter)
{
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::blue);
    QImage overlay(32, 32, QImage::Format_RGBA8888);
    overlay.fill(QColor(0xf2, 0x3f, 0x43));
    // The overlay is drawn over pixels 16..31 of the 32-pixel icon. (15,15) stays blue and (24,24)
    // takes the overlay colour.
    const QImage out = iconWithOverlay(icon, overlay);
    EXPECT_EQ(out.size(), QSize(32, 32));
    EXPECT_EQ(out.pixelColor(4, 4), QColor(Qt::blue));
    EXPECT_EQ(out.pixelColor(15, 15), QColor(Qt::blue));
    EXPECT_EQ(out.pixelColor(24, 24), QColor(0xf2, 0x3f, 0x43));
}

namespace {

Note heldNote(const QString& tag, const QString& line)
{
    Note n;
    n.title = QStringLiteral("Ana");
    n.lines = {line};
    n.tag = tag;
    return n;
}

// "tag:line" of each note, in order.
QStringList heldTexts(const std::vector<Note>& notes)
{
    // A note's lines are joined with spaces, so one-line notes give "tag:line".
    QStringList out;
    for (const auto& n : notes)
        out << n.tag + QLatin1Char(':') + n.lines.join(QLatin1Char(' '));
    return out;
}

} // namespace

TEST(HeldNotes, KeepTheNewestFewOnePerTagAndOnlyWhileFresh)
{
    using namespace std::chrono_literals;
    // t0 sits an hour past the clock's epoch, so times such as t0 - 21s are still valid.
    const auto t0 = HeldNotes::Clock::time_point{} + 1h;
    struct Step {
        const char* what;
        std::function<void(HeldNotes&)> act;
        QStringList shown; // what a server back at t0 + 10 s is given
    };
    const std::vector<Step> steps{
        {"in the order held",
         [&](HeldNotes& h) {
             h.hold(heldNote("a", "1"), t0);
             h.hold(heldNote("b", "1"), t0 + 1s);
         },
         {"a:1", "b:1"}},
        {"a newer note of a tag replaces the held one and moves to the end",
         [&](HeldNotes& h) {
             h.hold(heldNote("a", "1"), t0);
             h.hold(heldNote("b", "1"), t0 + 1s);
             h.hold(heldNote("a", "2"), t0 + 2s);
         },
         {"b:1", "a:2"}},
        {"past the capacity the oldest goes, not a flood",
         [&](HeldNotes& h) {
             // Ten notes arrive 100 ms apart; with capacity 3 only the last three, t7 to t9,
             // remain.
             for (int i = 0; i < 10; ++i)
                 h.hold(heldNote(QStringLiteral("t%1").arg(i), QStringLiteral("x")), t0 + i * 100ms);
         },
         {"t7:x", "t8:x", "t9:x"}},
        {"one withdrawn by the page (read or cleared) does not come back",
         [&](HeldNotes& h) {
             h.hold(heldNote("a", "1"), t0);
             h.hold(heldNote("b", "1"), t0);
             h.drop(QStringLiteral("a"));
             h.drop(QStringLiteral("never-held"));
         },
         {"b:1"}},
        {"one held longer than the wait is dropped",
         [&](HeldNotes& h) {
             // The wait is 30 s and the notes are taken at t0 + 10 s. "old" is 31 s old and
             // dropped. "edge" is exactly 30 s old and kept, so an age equal to the wait still
             // counts as fresh.
             h.hold(heldNote("old", "1"), t0 - 21s);
             h.hold(heldNote("edge", "1"), t0 - 20s);
             h.hold(heldNote("new", "1"), t0 + 9s);
         },
         {"edge:1", "new:1"}},
    };
    for (const auto& step : steps) {
        // Capacity 3 and a 30 s wait; each step starts from an empty buffer.
        HeldNotes held(3, 30s);
        step.act(held);
        EXPECT_EQ(heldTexts(held.takeFresh(t0 + 10s)), step.shown) << step.what;
        // takeFresh empties the buffer, so nothing remains and a second take is empty.
        EXPECT_EQ(held.size(), 0u) << step.what << ": taken once";
        EXPECT_TRUE(held.takeFresh(t0 + 10s).empty()) << step.what;
    }
}
