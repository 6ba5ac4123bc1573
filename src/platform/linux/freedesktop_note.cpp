#include "platform/linux/freedesktop_note.h"

namespace velko::freedesktop {

namespace {

QString markupEscaped(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return out;
}

} // namespace

NotifyCall notifyCallFor(const Note& note, const QStringList& capabilities, const QString& desktopEntry)
{
    NotifyCall call;
    call.summary = cleanNoteText(note.title);
    QStringList body = visibleLines(note.lines);
    if (note.attribution && !note.attribution->isEmpty())
        body.append(*note.attribution);
    call.body = cleanNoteText(body.join(QLatin1Char('\n')));
    // A server that reads markup would turn message text into markup, links
    // or images: there the text is escaped so it shows as typed.
    if (capabilities.contains(QLatin1String("body-markup")))
        call.body = markupEscaped(call.body);

    if (capabilities.contains(QLatin1String("actions"))) {
        call.actions << QStringLiteral("default") << QStringLiteral("Open");
        for (const auto& [label, id] : note.buttons)
            call.actions << QStringLiteral("btn:") + cleanNoteText(id) << cleanNoteText(label);
        if (note.reply) {
            if (capabilities.contains(QLatin1String("inline-reply")))
                call.actions << QStringLiteral("inline-reply") << QStringLiteral("Reply");
            call.actions << QStringLiteral("read") << QStringLiteral("Mark as read");
        }
    }
    if (note.reply && capabilities.contains(QLatin1String("inline-reply"))) {
        call.hints.insert(QStringLiteral("x-kde-reply-placeholder-text"),
                          cleanNoteText(note.replyHint.value_or(QStringLiteral("Reply"))));
        call.hints.insert(QStringLiteral("x-kde-reply-submit-button-text"), QStringLiteral("Send"));
    }
    call.hints.insert(QStringLiteral("desktop-entry"), desktopEntry);
    call.hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    call.hints.insert(QStringLiteral("suppress-sound"), true);
    if (note.iconPng) {
        QImage image;
        if (image.loadFromData(*note.iconPng, "PNG"))
            call.image = image.convertToFormat(QImage::Format_RGBA8888);
    }
    return call;
}

std::optional<QString> argumentForAction(const QString& actionKey)
{
    if (actionKey == QLatin1String("default"))
        return QStringLiteral("open");
    if (actionKey == QLatin1String("read") || actionKey.startsWith(QLatin1String("btn:")))
        return actionKey;
    return std::nullopt;
}

} // namespace velko::freedesktop
