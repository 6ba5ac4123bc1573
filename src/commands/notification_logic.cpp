/*
 * Pure helpers behind the notification and badge commands. They decode a page's note from JSON
 * into a Note with field-by-field error reasons, render a Note as toast XML with escaped texts,
 * name its icon file and pick the notifier identity. They also map a toast activation back to a
 * page event and build badge tooltips and pictures. BadgedIcons scales the program icon to the
 * window sizes once, in its constructor, then caches one badged icon per overlay's pixels and
 * clears the whole cache when it fills.
 */
#include "commands/notification_logic.h"

#include "core/command_args.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QPixmap>

namespace velko {

namespace {

using FieldError = std::optional<QString>;

QString missing(const QString& field)
{
    return QStringLiteral("missing field `%1`").arg(field);
}

// For a required string, absence gives "missing field" and a present non-string gives the type
// reason.
FieldError readString(const QJsonObject& o, const QString& key, QString& out)
{
    if (!o.contains(key))
        return missing(key);
    const QJsonValue v = o.value(key);
    if (!v.isString())
        return invalidTypeReason(v, QStringLiteral("a string"));
    out = cleanNoteText(v.toString());
    return {};
}

// Absence and JSON null both leave out unset; only a string sets it.
FieldError readOptionalString(const QJsonObject& o, const QString& key, std::optional<QString>& out)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return {};
    if (!v.isString())
        return invalidTypeReason(v, QStringLiteral("a string"));
    out = cleanNoteText(v.toString());
    return {};
}

FieldError readLines(const QJsonObject& o, QStringList& out)
{
    const QString key = QStringLiteral("lines");
    if (!o.contains(key))
        return missing(key);
    const QJsonValue v = o.value(key);
    if (!v.isArray())
        return invalidTypeReason(v, QStringLiteral("a sequence"));
    // The first non-string item fails the whole list, and decodeNote then returns only that error.
    for (const QJsonValue item : v.toArray()) {
        if (!item.isString())
            return invalidTypeReason(item, QStringLiteral("a string"));
        out.append(cleanNoteText(item.toString()));
    }
    return {};
}

FieldError readIcon(const QJsonObject& o, std::optional<QByteArray>& out)
{
    const QJsonValue v = o.value(QStringLiteral("iconPng"));
    if (v.isUndefined() || v.isNull())
        return {};
    // The shape is checked as for a Bytes argument; each item's integer is then stored as one
    // byte, keeping its low 8 bits.
    if (auto reason = argTypeReason(v, ArgType::Bytes))
        return reason;
    QByteArray bytes;
    bytes.reserve(v.toArray().size());
    for (const QJsonValue item : v.toArray())
        bytes.append(static_cast<char>(static_cast<unsigned char>(item.toInt())));
    out = std::move(bytes);
    return {};
}

FieldError readButtons(const QJsonObject& o, std::vector<std::pair<QString, QString>>& out)
{
    const QJsonValue v = o.value(QStringLiteral("buttons"));
    if (v.isUndefined() || v.isNull())
        return {};
    if (!v.isArray())
        return invalidTypeReason(v, QStringLiteral("a sequence"));
    for (const QJsonValue item : v.toArray()) {
        // toArray on a non-array gives an empty array, so pair can be taken before isArray is
        // tested, and both tests yield the same reason.
        const QJsonArray pair = item.toArray();
        if (!item.isArray() || pair.size() != 2)
            return invalidTypeReason(item, QStringLiteral("a tuple of size 2"));
        if (!pair.at(0).isString())
            return invalidTypeReason(pair.at(0), QStringLiteral("a string"));
        if (!pair.at(1).isString())
            return invalidTypeReason(pair.at(1), QStringLiteral("a string"));
        // Each pair is stored as (label, id), both cleaned.
        out.emplace_back(cleanNoteText(pair.at(0).toString()), cleanNoteText(pair.at(1).toString()));
    }
    return {};
}

} // namespace

std::variant<Note, QString> decodeNote(const QJsonValue& value)
{
    if (!value.isObject())
        return invalidTypeReason(value, QStringLiteral("struct Note"));
    const QJsonObject o = value.toObject();
    Note note;
    // Fields are decoded in a fixed order and only up to the first error, so the error reported is
    // the first failing field: a note missing both title and tag reports title.
    FieldError err = readString(o, QStringLiteral("title"), note.title);
    if (!err)
        err = readLines(o, note.lines);
    if (!err)
        err = readString(o, QStringLiteral("tag"), note.tag);
    if (!err)
        err = readOptionalString(o, QStringLiteral("attribution"), note.attribution);
    if (!err)
        err = readIcon(o, note.iconPng);
    if (!err) {
        const QJsonValue reply = o.value(QStringLiteral("reply"));
        // Only absence reports reply as missing; a JSON null fails as not a boolean.
        if (reply.isUndefined())
            err = missing(QStringLiteral("reply"));
        else if (!reply.isBool())
            err = invalidTypeReason(reply, QStringLiteral("a boolean"));
        else
            note.reply = reply.toBool();
    }
    if (!err)
        err = readOptionalString(o, QStringLiteral("replyHint"), note.replyHint);
    if (!err)
        err = readButtons(o, note.buttons);
    if (err)
        return *err;
    return note;
}

QString toastTag(const QString& tag)
{
    // left(64) returns the whole string when it is shorter.
    return tag.left(64);
}

QString escapeToastText(const QString& text)
{
    // & is replaced before the other four, so the ampersands they introduce are not escaped again:
    // "<" becomes "&lt;", not "&amp;lt;".
    QString out = cleanNoteText(text);
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    out.replace(QLatin1Char('\''), QLatin1String("&apos;"));
    return out;
}

QString toastXml(const Note& note, const std::optional<QString>& imageAddress)
{
    const auto attr = [](const char* name, const QString& value) {
        // attr yields text such as ` src="a&amp;b"`, with a leading space, ready to append inside
        // a tag.
        return QStringLiteral(" %1=\"%2\"").arg(QLatin1String(name), escapeToastText(value));
    };
    QString xml = QStringLiteral("<toast launch=\"open\"><visual><binding template=\"ToastGeneric\">");
    xml += QStringLiteral("<text hint-maxLines=\"1\">") + escapeToastText(note.title) + QStringLiteral("</text>");
    // The lines pass through visibleLines and are joined with newlines into a single text element.
    xml += QStringLiteral("<text>") + escapeToastText(visibleLines(note.lines).join(QLatin1Char('\n')))
        + QStringLiteral("</text>");
    if (note.attribution)
        xml += QStringLiteral("<text placement=\"attribution\">") + escapeToastText(*note.attribution)
            + QStringLiteral("</text>");
    if (imageAddress)
        xml += QStringLiteral("<image placement=\"appLogoOverride\" hint-crop=\"circle\"") + attr("src", *imageAddress)
            + QStringLiteral("/>");
    xml += QStringLiteral("</binding></visual><actions>");
    // For a note that takes replies, the reply box and Send action come before the page's buttons,
    // and Mark as read comes after them.
    if (note.reply) {
        xml += QStringLiteral("<input id=\"reply\" type=\"text\"")
            + attr("placeHolderContent", note.replyHint.value_or(QStringLiteral("Reply"))) + QStringLiteral("/>");
        xml += QStringLiteral("<action content=\"Send\" arguments=\"reply\" hint-inputId=\"reply\" "
                              "activationType=\"foreground\"/>");
    }
    // Each button's arguments are "btn:" followed by its id, the prefix noteEventFor strips.
    for (const auto& [label, id] : note.buttons)
        xml += QStringLiteral("<action") + attr("content", label) + attr("arguments", QStringLiteral("btn:") + id)
            + QStringLiteral("/>");
    if (note.reply)
        xml += QStringLiteral("<action content=\"Mark as read\" arguments=\"read\"/>");
    xml += QStringLiteral("</actions><audio silent=\"true\"/></toast>");
    return xml;
}

QString toastIconFileName(const QString& tag, qsizetype byteCount)
{
    QString stem;
    for (const QChar c : tag) {
        // Stops at 40 kept characters; dropped characters do not count. For example, tag "chat/42
        // x" with 1234 bytes gives "chat42x-1234.png".
        if (stem.size() == 40)
            break;
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-')
            stem.append(c);
    }
    return QStringLiteral("%1-%2.png").arg(stem).arg(byteCount);
}

QString toastAppId(const std::optional<QString>& executableFolder, const QString& identifier)
{
    // Only these two folder endings, written with backslashes, are matched; any other folder, or
    // none, gives the configured identifier.
    if (executableFolder
        && (executableFolder->endsWith(QLatin1String("target\\debug"))
            || executableFolder->endsWith(QLatin1String("target\\release"))))
        return QStringLiteral("{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe");
    return identifier;
}

std::optional<NoteEvent> noteEventFor(const QString& tag, const QString& argument,
                                      const std::optional<QString>& replyText)
{
    // "read" and "reply" leave the window where it is; buttons and any other argument bring it
    // forward first.
    if (argument == QLatin1String("read"))
        return NoteEvent{false, QStringLiteral("notification-read"), tag};
    if (argument == QLatin1String("reply")) {
        // A reply without text gives no event.
        if (!replyText)
            return std::nullopt;
        return NoteEvent{false, QStringLiteral("notification-reply"),
                         QJsonObject{{QStringLiteral("tag"), tag}, {QStringLiteral("text"), *replyText}}};
    }
    // mid(4) drops the "btn:" prefix, so "btn:archive" gives id "archive".
    if (argument.startsWith(QLatin1String("btn:")))
        return NoteEvent{true, QStringLiteral("notification-button"),
                         QJsonObject{{QStringLiteral("tag"), tag}, {QStringLiteral("id"), argument.mid(4)}}};
    return NoteEvent{true, QStringLiteral("notification-click"), tag};
}

QString badgeTooltip(const QString& productName, std::uint32_t count)
{
    if (count == 0)
        return productName;
    // A count of 3 gives "<name> — 3 new notifications".
    if (count == 1)
        return QStringLiteral("%1 \u2014 1 new notification").arg(productName);
    return QStringLiteral("%1 \u2014 %2 new notifications").arg(productName).arg(count);
}

std::optional<QImage> badgeImage(const std::optional<QByteArray>& bytes, std::uint32_t size)
{
    if (!bytes || size == 0)
        return std::nullopt;
    // The size is computed in 64 bits because size × size × 4 overflows 32 bits once size exceeds
    // 32767; size 65536, for example, needs 2^34 bytes.
    const std::uint64_t edge = size;
    if (static_cast<std::uint64_t>(bytes->size()) != edge * edge * 4)
        return std::nullopt;
    const int side = static_cast<int>(size);
    // The image only borrows the buffer of bytes, reading rows of side × 4 bytes with no padding.
    QImage image(reinterpret_cast<const uchar*>(bytes->constData()), side, side, static_cast<qsizetype>(side) * 4,
                 QImage::Format_RGBA8888);
    return image.copy(); // owns its pixels beyond `bytes`
}

QImage iconWithOverlay(const QImage& icon, const QImage& overlay)
{
    QImage out = icon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Half the width is used for both sides, so a 64 px icon gets a 32 × 32 overlay placed at (32,
    // 32).
    const int half = out.width() / 2;
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(out.width() - half, out.height() - half, half, half), overlay);
    return out;
}

namespace {

QIcon iconOf(const std::vector<QImage>& sizes)
{
    QIcon icon;
    for (const auto& image : sizes)
        icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}

} // namespace

BadgedIcons::BadgedIcons(const QImage& icon, qsizetype capacity) : m_capacity(capacity)
{
    if (icon.isNull())
        return;
    // Each size is scaled once and made square, whatever the icon's aspect ratio.
    for (const int side : kWindowIconSizes)
        m_sizes.push_back(icon.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_ARGB32_Premultiplied));
    m_plain = iconOf(m_sizes);
}

QIcon BadgedIcons::with(const std::optional<QImage>& overlay)
{
    // With no overlay, or a null program icon (no sizes), the plain icon is returned; for a null
    // icon that is an empty QIcon.
    if (!overlay || m_sizes.empty())
        return m_plain;
    const QImage pixels = overlay->convertToFormat(QImage::Format_RGBA8888);
    // The key is the overlay's RGBA bytes followed by its width as text, so pictures with the same
    // bytes but different widths get different keys.
    QByteArray key(reinterpret_cast<const char*>(pixels.constBits()), pixels.sizeInBytes());
    key.append(QByteArray::number(pixels.width()));
    if (const auto found = m_drawn.constFind(key); found != m_drawn.cend())
        return *found;
    // When the cache is full, it is emptied entirely rather than losing one entry, so it never
    // holds more than capacity icons.
    if (m_drawn.size() >= m_capacity)
        m_drawn.clear();
    std::vector<QImage> badged;
    for (const auto& image : m_sizes)
        badged.push_back(iconWithOverlay(image, pixels));
    // Returning the stored icon rather than a fresh one keeps the same cacheKey on later hits.
    return *m_drawn.insert(key, iconOf(badged));
}

} // namespace velko
