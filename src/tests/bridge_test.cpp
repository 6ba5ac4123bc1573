/*
 * Tests the page bridge's gatekeeping and encoding, and the single-instance claim. bridgeAccepts
 * is checked against a table of presented keys and page addresses, jsonText and bridgeScriptSource
 * against their exact text, and a Bridge built over a CommandDispatcher has its channelMessage
 * signal recorded to check the base64 form of raw bytes sent to a channel. The SingleInstance
 * tests share a fixture that points XDG_RUNTIME_DIR at a fresh temporary folder, so each test gets
 * its own socket path. They cover a second claimant handing its arguments to the first, taking
 * over a socket file left with no listener, and claims under different runtime folders not seeing
 * each other.
 */
#include "core/bridge.h"
#include "core/single_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

using namespace velko;

namespace {

// bridgeAccepts takes the drawn key, the key the page presents, the page's URL and the list of
// shipped origins, and each row changes one of these from the accepted case.
TEST(Bridge, ServesOnlyTheLaunchKeyOnTheAppOrigin)
{
    const QByteArray key = "00112233445566778899aabbccddeeff";
    const QList<QUrl> shipped{QUrl("velko://app")};
    struct Row {
        QByteArray presented;
        const char* page;
        bool accepted;
    };
    // The rejected keys are one digit off, one character short, one character long, and empty. The
    // rejected pages have a host that only starts like the shipped one, another scheme, a blank
    // page or no URL at all. The exact key is accepted on the shipped origin with any path.
    const Row rows[] = {
        {key, "velko://app/index.html", true},
        {key, "velko://app/", true},
        {"00112233445566778899aabbccddeefe", "velko://app/index.html", false}, // one digit off
        {key.left(31), "velko://app/index.html", false},
        {key + "0", "velko://app/index.html", false},
        {"", "velko://app/index.html", false},
        {key, "velko://app.evil/index.html", false},
        {key, "velko://apps/", false},
        {key, "http://127.0.0.1:5173/", false}, // the development origin is not trusted in a shipped build
        {key, "about:blank", false},
        {key, "", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.presented.constData()) + " @ " + r.page);
        EXPECT_EQ(bridgeAccepts(key, r.presented, QUrl(r.page), shipped), r.accepted);
    }
    // With an empty drawn key, an equally empty presented key is still refused, so two matching
    // empty values never count as a match.
    EXPECT_FALSE(bridgeAccepts("", "", QUrl("velko://app/"), shipped)); // no key drawn: nothing is served
}

// jsonText writes any QJsonValue compactly, not only objects: null, booleans, numbers and strings
// come out in their bare JSON form, with a quote inside a string escaped.
TEST(Bridge, AnswersCarryAnyJsonValue)
{
    EXPECT_EQ(jsonText(QJsonValue::Null), QStringLiteral("null"));
    EXPECT_EQ(jsonText(true), QStringLiteral("true"));
    EXPECT_EQ(jsonText(90), QStringLiteral("90"));
    EXPECT_EQ(jsonText(QStringLiteral("a\"b")), QStringLiteral("\"a\\\"b\""));
    EXPECT_EQ(jsonText(QJsonObject{{"maximized", false}}), QStringLiteral("{\"maximized\":false}"));
}

// The embedded page script (built from web/src/native) carries the launch key
// exactly once, in place of its placeholder, after the web channel client.
TEST(Bridge, PageScriptCarriesTheLaunchKeyOnce)
{
    const QByteArray key = "00112233445566778899aabbccddeeff";
    // The first argument is the channel client's source. The result must begin with it and a
    // newline, then hold the key once, no placeholder name, and the __velko code.
    const QString script = bridgeScriptSource(QStringLiteral("var QWebChannel = function () {};"), key);
    EXPECT_TRUE(script.startsWith(QStringLiteral("var QWebChannel = function () {};\n")));
    EXPECT_EQ(script.count(QString::fromLatin1(key)), 1);
    EXPECT_FALSE(script.contains(QStringLiteral("VELKO_LAUNCH_KEY")));
    EXPECT_TRUE(script.contains(QStringLiteral("__velko")));
}

// The page's decoder takes only standard, padded base64 in one line: a
// channel message of any bytes and any length leaves in that form, whole, with
// its channel's number exact.
TEST(Bridge, ChannelMessagesLeaveAsStandardPaddedBase64)
{
    // Only sendToChannel and the channelMessage signal are exercised, so the bridge gets the key
    // "k3y" and empty or null values for its other arguments.
    QThreadPool pool;
    QObject mainContext;
    CommandDispatcher commands(&mainContext, &pool);
    Bridge bridge("k3y", {}, nullptr, {}, commands);
    QList<std::pair<double, QString>> sent;
    // The bridge lives on this thread, so the default connection is direct and the list already
    // holds the emission when sendToChannel returns.
    QObject::connect(&bridge, &Bridge::channelMessage, [&](double channel, const QString& text) {
        sent.append({channel, text});
    });

    QByteArray everyValue;
    for (int i = 0; i < 256; ++i)
        everyValue.append(static_cast<char>(i));
    // 3 × 3840 bytes. The pattern (i * 151) & 0xff changes from byte to byte: index 1 gives 151,
    // and index 2 gives 302 & 0xff = 46.
    QByteArray sound(qsizetype{3} * 3840, '\0'); // three blocks of 16-bit stereo, as the capture sends them
    for (qsizetype i = 0; i < sound.size(); ++i)
        sound[i] = static_cast<char>((i * 151) & 0xff);
    // The lengths 0, 1, 2, 3, 4, 256, 255 and 11520 cover every remainder modulo 3, and so zero,
    // one and two padding characters. For example, 256 % 3 = 1 needs two '=', and 255 needs none.
    const QByteArray rows[] = {{},
                               QByteArray(1, '\0'),
                               QByteArray(2, '\xff'),
                               QByteArray("\x00\xff\x80", 3),
                               QByteArray(4, '\xff'),
                               everyValue,
                               everyValue.left(255),
                               sound};

    // 0xfffffffe is near the top of the u32 range. The signal carries the channel as a double,
    // which holds every 32-bit integer exactly, so it must arrive as 4294967294.0.
    const std::uint32_t channel = 0xfffffffe;
    for (const QByteArray& bytes : rows) {
        sent.clear();
        bridge.sendToChannel(channel, bytes);
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].first, 4294967294.0);
        const QString& text = sent[0].second;
        // For 4 bytes the padding is (3 - 1) % 3 = 2, and the expected length is (4 + 2) / 3 * 4 =
        // 8 characters, the last two being '='.
        const qsizetype padding = (3 - bytes.size() % 3) % 3;
        EXPECT_EQ(text.size(), (bytes.size() + padding) / 3 * 4) << bytes.size() << " bytes";
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            const bool inAlphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
                || c == u'+' || c == u'/';
            // The final padding positions must be '=', and every other position must come from the
            // standard alphabet. That rules out the URL-safe '-' and '_' and any line break.
            EXPECT_TRUE(i >= text.size() - padding ? c == u'=' : inAlphabet)
                << "character " << i << " of " << bytes.size() << " bytes";
        }
        // AbortOnBase64DecodingErrors refuses any malformed text, and the round trip must give
        // back exactly the bytes that were sent.
        const auto back = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, bytes);
    }
}

// Each test sets XDG_RUNTIME_DIR to its own temporary folder so its socket files cannot meet those
// of other tests or of a running instance, and TearDown puts the earlier value back.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", saved); }

    QTemporaryDir runtime;
    QByteArray saved;
};

TEST_F(SingleInstanceTest, SecondStartHandsItsArgumentsToTheFirst)
{
    SingleInstance first("dev.quenlark.test");
    // The first instance claims with an argument list and a working directory and must become
    // Primary before its secondInstance signal is connected.
    ASSERT_EQ(first.claim({"velko"}, "/"), SingleInstance::Role::Primary);
    QStringList gotArgs;
    QString gotCwd;
    int calls = 0;
    QObject::connect(&first, &SingleInstance::secondInstance, [&](const QStringList& a, const QString& cwd) {
        gotArgs = a;
        gotCwd = cwd;
        ++calls;
    });

    std::atomic<int> role{-1};
    // The second claim runs on another thread so that this thread can keep processing events,
    // which is where the first instance receives the hand-over and emits secondInstance.
    std::thread second([&] {
        SingleInstance s("dev.quenlark.test");
        role = static_cast<int>(s.claim({"velko", "--flag"}, "/home/someone"));
    });
    QElapsedTimer t;
    t.start();
    // Events are processed in 20 ms slices until the signal has fired and the second claim has
    // returned. The loop gives up after 5 seconds, so a hang fails the test rather than blocking
    // it.
    while ((calls == 0 || role < 0) && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    second.join();
    // The second claim reports HandedOver, and the first instance receives its exact arguments and
    // directory, and only once.
    EXPECT_EQ(role.load(), static_cast<int>(SingleInstance::Role::HandedOver));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(gotArgs, QStringList({"velko", "--flag"}));
    EXPECT_EQ(gotCwd, QStringLiteral("/home/someone"));
}

TEST_F(SingleInstanceTest, SocketLeftByACrashedInstanceIsTakenOver)
{
    // A bound socket file with nobody listening, as a killed instance leaves it.
    const QString path = SingleInstance::socketPath(runtime.path(), "dev.quenlark.test");
    // Binding a Unix socket and closing it without listening leaves the socket file on disk with
    // nothing behind it. claim must notice this and become Primary rather than try to hand over.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying at most size - 1 bytes keeps the last byte of the zeroed addr, so sun_path stays
    // terminated even for an overlong path.
    std::strncpy(addr.sun_path, path.toLocal8Bit().constData(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(path));

    SingleInstance s("dev.quenlark.test");
    EXPECT_EQ(s.claim({}, "/"), SingleInstance::Role::Primary);
}

TEST_F(SingleInstanceTest, InstancesWithDifferentRuntimeFoldersAreIndependent)
{
    SingleInstance a("dev.quenlark.test");
    ASSERT_EQ(a.claim({}, "/"), SingleInstance::Role::Primary);
    QTemporaryDir other;
    // Changing XDG_RUNTIME_DIR between the two constructions shows the socket path follows the
    // variable: b finds no socket in the new folder and also becomes Primary. TearDown restores
    // the variable.
    qputenv("XDG_RUNTIME_DIR", other.path().toUtf8());
    SingleInstance b("dev.quenlark.test");
    EXPECT_EQ(b.claim({}, "/"), SingleInstance::Role::Primary);
}

} // namespace
