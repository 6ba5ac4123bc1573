#pragma once

#include "platform/desktop_notes.h"

#include <QByteArray>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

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
// draws the same picture, and drawing it is most of a badge update's cost.
// The window icon carries only the sizes window managers draw (taskbars and
// switchers: kWindowIconSizes), made from the large program icon once: every
// size the icon carries crosses to the display server on each change, and at
// 64 px the 32 px overlay lands pixel for pixel. Keeps the last few pictures
// (a count changes among a handful of values).
inline constexpr int kWindowIconSizes[] = {64, 32};

class BadgedIcons {
public:
    explicit BadgedIcons(const QImage& icon, qsizetype capacity = 16);
    // The program icon at the window sizes, with `overlay` drawn on each when
    // there is one. The same pixels give the same icon (equal cacheKey()).
    QIcon with(const std::optional<QImage>& overlay);

private:
    std::vector<QImage> m_sizes; // the program icon at kWindowIconSizes
    QIcon m_plain;
    qsizetype m_capacity;
    QHash<QByteArray, QIcon> m_drawn;
};

} // namespace velko
