/*
 * Drives the clipboard_write_image command through a CommandDispatcher. The command reaches the
 * clipboard through services.putImageOnClipboard, which here records each image it gets. Images
 * are sent as base64 PNG text, and a valid picture must arrive with its size and pixels intact.
 * Each refused input must give its exact error text, and the record must still hold only the first
 * image.
 */
#include "commands/clipboard_commands.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QJsonObject>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <vector>

using namespace velko;

namespace {

// Encodes the image as PNG in memory and returns it as base64 text, the form the command's png
// argument takes.
QString pngText(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

TEST(ClipboardCommands, WritesAPngAndRefusesAnythingElse)
{
    CommandDispatcher dispatcher{qApp, QThreadPool::globalInstance()};
    std::vector<QImage> written;
    CommandServices services;
    services.putImageOnClipboard = [&written](const QImage& image) { written.push_back(image); };
    addClipboardCommands(dispatcher, services);
    const auto run = [&dispatcher](const QJsonObject& args) {
        // Starting as a failure makes a dispatch that never calls the responder show up as "no
        // answer". run reads out as soon as dispatch returns, so the command must answer before
        // then.
        CommandResult out = CommandResult::failure("no answer");
        dispatcher.dispatch(QStringLiteral("clipboard_write_image"), args, [&out](const CommandResult& r) { out = r; });
        return out;
    };

    QImage picture(3, 2, QImage::Format_ARGB32);
    picture.fill(QColor(255, 94, 58));
    picture.setPixelColor(2, 1, QColor(0, 0, 255));
    EXPECT_TRUE(run({{"png", pngText(picture)}}).ok);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].size(), QSize(3, 2));
    EXPECT_EQ(written[0].pixelColor(2, 1), QColor(0, 0, 255));

    struct Row {
        QString png;
        const char* error;
    };
    // Empty text, text that is not base64, and base64 of a GIF header all count as not a PNG. Text
    // just over kMaxImageText is refused as too large.
    const Row refused[] = {
        {QStringLiteral(""), "not a PNG image"},
        {QStringLiteral("not base64 at all!"), "not a PNG image"},
        {QString::fromLatin1(QByteArray("GIF89a....").toBase64()), "not a PNG image"},
        {QString(clipboard::kMaxImageText + 4, QLatin1Char('A')), "image too large"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.png.left(24).toStdString());
        EXPECT_EQ(run({{"png", r.png}}).error, QString::fromLatin1(r.error));
    }
    EXPECT_EQ(
        run({}).error,
        QStringLiteral(
            "invalid args `png` for command `clipboard_write_image`: command clipboard_write_image missing required key png"));
    // None of the refused inputs reached the clipboard.
    EXPECT_EQ(written.size(), 1u);
}

} // namespace
