/*
 * Checks how a Note becomes the arguments of a desktop notification call, depending on the
 * capabilities the server reports, and how action keys map back to activation arguments. replyNote
 * builds a note with five lines including markup characters, an attribution, reply turned on and
 * one button. png96 encodes a real 96 by 96 PNG for the picture test.
 */
#include "platform/linux/freedesktop_note.h"

#include <QBuffer>

#include <gtest/gtest.h>

using namespace velko;
using namespace velko::freedesktop;

namespace {

// Expected back as the desktop-entry hint in every call.
const QString kEntry = QStringLiteral("dev.quenlark.app");

Note replyNote()
{
    Note n;
    n.title = QStringLiteral("Ana");
    n.lines = QStringList{"1", "2", "3", "4", "<b>5</b> & co"};
    n.tag = QStringLiteral("c1");
    n.attribution = QStringLiteral("#general · Home");
    n.reply = true;
    n.buttons = {{QStringLiteral("Join"), QStringLiteral("open")}};
    return n;
}

QByteArray png96()
{
    QImage image(96, 96, QImage::Format_RGBA8888);
    image.fill(QColor(10, 20, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

TEST(FreedesktopNote, ArgumentsFollowTheServersCapabilities)
{
    struct Case {
        const char* name;
        QStringList caps;
        QString body;
        QStringList actions;
        bool replyHints;
    };
    // The first line is left out of the body and the attribution closes it. When body-markup is
    // offered, <, > and & are escaped.
    const QString plain = QStringLiteral("2\n3\n4\n<b>5</b> & co\n#general · Home");
    const QString escaped = QStringLiteral("2\n3\n4\n&lt;b&gt;5&lt;/b&gt; &amp; co\n#general · Home");
    // Actions come as key and label pairs, and only when the server offers actions. default/Open
    // comes first, then each button as btn: plus its key. inline-reply follows only when offered,
    // and read/Mark as read while the note takes a reply.
    const std::vector<Case> cases = {
        {"nothing offered", {}, plain, {}, false},
        {"actions", {"actions"}, plain, {"default", "Open", "btn:open", "Join", "read", "Mark as read"}, false},
        {"actions and inline reply",
         {"actions", "inline-reply", "body"},
         plain,
         {"default", "Open", "btn:open", "Join", "inline-reply", "Reply", "read", "Mark as read"},
         true},
        {"body markup without actions", {"body", "body-markup"}, escaped, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const NotifyCall call = notifyCallFor(replyNote(), c.caps, kEntry);
        EXPECT_EQ(call.summary, QStringLiteral("Ana"));
        EXPECT_EQ(call.body, c.body);
        EXPECT_EQ(call.actions, c.actions);
        EXPECT_EQ(call.hints.value("desktop-entry").toString(), kEntry);
        EXPECT_EQ(call.hints.value("category").toString(), QStringLiteral("im.received"));
        EXPECT_TRUE(call.hints.value("suppress-sound").toBool());
        // The reply placeholder and submit hints appear only when the server offers inline-reply.
        EXPECT_EQ(call.hints.contains("x-kde-reply-placeholder-text"), c.replyHints);
        if (c.replyHints) {
            EXPECT_EQ(call.hints.value("x-kde-reply-placeholder-text").toString(), QStringLiteral("Reply"));
            EXPECT_EQ(call.hints.value("x-kde-reply-submit-button-text").toString(), QStringLiteral("Send"));
        }
        EXPECT_FALSE(call.image.has_value());
    }
}

TEST(FreedesktopNote, NoReplyMeansNoReadActionAndPicturesAreDecoded)
{
    Note n = replyNote();
    n.reply = false;
    // With reply off, the read action and reply hints are left out even though the server offers
    // inline reply, and replyHint does not become a placeholder.
    n.replyHint = QStringLiteral("Message @ana");
    n.iconPng = png96();
    const NotifyCall call = notifyCallFor(n, {"actions", "inline-reply"}, kEntry);
    EXPECT_EQ(call.actions, (QStringList{"default", "Open", "btn:open", "Join"}));
    EXPECT_FALSE(call.hints.contains("x-kde-reply-placeholder-text"));
    ASSERT_TRUE(call.image.has_value());
    EXPECT_EQ(call.image->size(), QSize(96, 96));

    // Bytes that don't decode as an image give no image rather than an error.
    n.iconPng = QByteArray("not a png");
    EXPECT_FALSE(notifyCallFor(n, {}, kEntry).image.has_value());
}

TEST(FreedesktopNote, ActionKeysMapToActivationArguments)
{
    // default maps to open, and btn: keys pass through whole even with nothing after the colon.
    // inline-reply and unknown keys map to nothing.
    EXPECT_EQ(argumentForAction("default"), QStringLiteral("open"));
    EXPECT_EQ(argumentForAction("read"), QStringLiteral("read"));
    EXPECT_EQ(argumentForAction("btn:open"), QStringLiteral("btn:open"));
    EXPECT_EQ(argumentForAction("btn:"), QStringLiteral("btn:"));
    EXPECT_EQ(argumentForAction("inline-reply"), std::nullopt);
    EXPECT_EQ(argumentForAction("mystery"), std::nullopt);
}
