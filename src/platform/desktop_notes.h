#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velko {

// One desktop notification as the page asks for it (`notify_show`).
struct Note {
    QString title;
    QStringList lines; // the body; only the last four show
    QString tag;       // one live notification per tag
    std::optional<QString> attribution;
    std::optional<QByteArray> iconPng;
    bool reply = false; // offers a reply box and "Mark as read"
    std::optional<QString> replyHint;
    std::vector<std::pair<QString, QString>> buttons; // label, id
};

inline constexpr int kNoteVisibleLines = 4;

// The last four lines of a note, oldest first.
QStringList visibleLines(const QStringList& lines);

// Drops what a notification text cannot carry: control characters other than
// tab, LF and CR (NUL included), U+FFFE, U+FFFF and unpaired surrogates. Left
// in, the XML of a toast is ill-formed and D-Bus refuses a string with NUL,
// and in both cases the notification silently never shows.
QString cleanNoteText(const QString& text);

// What the user did with a notification, as the desktop reports it. `argument`
// is "open" (the body), "read", "reply" (with `replyText`) or "btn:<id>".
using NoteActivationHandler =
    std::function<void(const QString& tag, const QString& argument, const std::optional<QString>& replyText)>;

// The desktop's notification service. Shows happen in the background; a
// failure is written to standard error as "notification failed: <error>".
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    // Shows the note, replacing the live notification of the same tag.
    virtual void show(const Note& note) = 0;
    // Closes the live notification of `tag`, if any.
    virtual void clear(const QString& tag) = 0;
    // Tags of notifications still on screen.
    virtual std::size_t liveCount() const = 0;
};

// The unread count on the program's dock or launcher entry.
class LauncherBadge {
public:
    virtual ~LauncherBadge() = default;
    virtual void setCount(std::uint32_t count) = 0;
};

namespace platform {

// `desktopEntry` names the program's desktop entry without ".desktop".
std::unique_ptr<DesktopNotifier> makeDesktopNotifier(const QString& appName, const QString& desktopEntry,
                                                     NoteActivationHandler onActivated);
std::unique_ptr<LauncherBadge> makeLauncherBadge(const QString& desktopEntry);

} // namespace platform

} // namespace velko
