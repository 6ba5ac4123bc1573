#pragma once

#include "platform/desktop_notes.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace velko {

// Decodes the `note` argument of notify_show. Fields in order: `title`,
// `lines`, `tag`, `attribution`, `iconPng`, `reply`, `replyHint`, `buttons`;
// unknown fields are ignored. Errors read like the command decoder's reasons,
// e.g. "missing field `title`". Texts come back cleaned (`cleanNoteText`).
std::variant<Note, QString> decodeNote(const QJsonValue& value);

// The toast's tag as the system keeps it: its first 64 characters.
QString toastTag(const QString& tag);

// XML text escaping of a toast: & < > " ' (after `cleanNoteText`).
QString escapeToastText(const QString& text);

// The toast document of a note; `imageAddress` is the icon file's address.
QString toastXml(const Note& note, const std::optional<QString>& imageAddress);

// "<stem>-<byteCount>.png", the stem being the tag's ASCII letters, digits and
// "-" (at most 40 of them).
QString toastIconFileName(const QString& tag, qsizetype byteCount);

// The notifier identity: a development build folder ("target\debug",
// "target\release") borrows the shell's; else the configured identifier.
QString toastAppId(const std::optional<QString>& executableFolder, const QString& identifier);

// The page event for an activation; `focusWindow` says whether the main window
// comes forward first. Nothing for a reply without text.
struct NoteEvent {
    bool focusWindow = false;
    QString name;
    QJsonValue payload;
};
std::optional<NoteEvent> noteEventFor(const QString& tag, const QString& argument,
                                      const std::optional<QString>& replyText);

// "Velko", "Velko — 1 new notification", "Velko — <n> new notifications".
QString badgeTooltip(const QString& productName, std::uint32_t count);

// An RGBA picture of `size` × `size`, only when `bytes` holds exactly that
// many pixels (counted in 64 bits); size 0 is no picture.
std::optional<QImage> badgeImage(const std::optional<QByteArray>& bytes, std::uint32_t size);

// The window icon with `overlay` at half its size over the lower-right corner.
QImage iconWithOverlay(const QImage& icon, const QImage& overlay);

// Window icons with a badge, drawn once per overlay picture: a count always
// draws the same picture, and drawing it on the large program icon is most of
// a badge update's cost. Keeps the last few pictures (a count changes among a
// handful of values).
class BadgedIcons {
public:
    explicit BadgedIcons(QImage icon, qsizetype capacity = 16);
    // The program icon, with `overlay` drawn on it when there is one.
    QImage with(const std::optional<QImage>& overlay);

private:
    QImage m_icon;
    qsizetype m_capacity;
    QHash<QByteArray, QImage> m_drawn;
};

} // namespace velko
