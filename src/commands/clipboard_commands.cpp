/*
 * Registers clipboard_write_image. It decodes the page's Base64 PNG text and passes the image to
 * the services' clipboard callback only when a valid image results.
 */
#include "commands/clipboard_commands.h"

#include <stdexcept>

namespace velko {

void addClipboardCommands(CommandDispatcher& commands, const CommandServices& services)
{
    // Checked once at registration, so the handler never calls an empty function.
    if (!services.putImageOnClipboard)
        throw std::logic_error("the clipboard commands need a way to the system clipboard");
    commands.add(QStringLiteral("clipboard_write_image"), {{QStringLiteral("png"), ArgType::String}},
                 [put = services.putImageOnClipboard](const DecodedArgs& args, const Responder& respond) {
                     const QString text = args.string(QStringLiteral("png"));
                     // The length is checked before decoding, so oversized text is refused without
                     // allocating its decoded bytes.
                     if (text.size() > clipboard::kMaxImageText)
                         return respond(CommandResult::failure(QStringLiteral("image too large")));
                     const auto decoded =
                         QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
                     QImage image;
                     // Any invalid Base64 character aborts decoding and leaves the image null, so
                     // bad Base64 and bad PNG both get the same "not a PNG image" answer.
                     if (decoded)
                         image.loadFromData(*decoded, "PNG");
                     if (image.isNull())
                         return respond(CommandResult::failure(QStringLiteral("not a PNG image")));
                     put(image);
                     respond(CommandResult::success());
                 });
}

} // namespace velko
