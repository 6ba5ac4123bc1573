#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <deque>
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

// Notes that could not be shown because the notification server had gone away
// (restarting, or replaced by another): kept a short while for the server that
// comes back, one per tag (the newest), and only the last few, so a long gap
// ends in a handful of notifications and not a flood.
class HeldNotes {
public:
    using Clock = std::chrono::steady_clock;

    HeldNotes(std::size_t capacity, std::chrono::milliseconds keepFor);

    // Keeps `note` in place of an earlier one of its tag; past the capacity the
    // one held longest goes.
    void hold(const Note& note, Clock::time_point at);
    // The page withdrew the tag's notification (read, or cleared), or sent a
    // newer one: the held one must not come back.
    void drop(const QString& tag);
    // What is still worth showing at `now`, in the order it was held; nothing
    // is held afterwards.
    std::vector<Note> takeFresh(Clock::time_point now);
    std::size_t size() const { return m_notes.size(); }

private:
    struct Held {
        Note note;
        Clock::time_point at;
    };
    std::size_t m_capacity;
    std::chrono::milliseconds m_keepFor;
    std::deque<Held> m_notes; // oldest first
};

// What the user did with a notification, as the desktop reports it. `argument`
// is "open" (the body), "read", "reply" (with `replyText`) or "btn:<id>".
using NoteActivationHandler =
    std::function<void(const QString& tag, const QString& argument, const std::optional<QString>& replyText)>;

// The desktop's notification service. Shows happen in the background; a
// failure is written to standard error as "notification failed: <error>".
// Notes that failed because a server seen before had gone are held
// (HeldNotes) and shown when a server takes its name again.
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    // Shows the note, replacing the live notification of the same tag.
    virtual void show(const Note& note) = 0;
    // Closes the live notification of `tag`, if any.
    virtual void clear(const QString& tag) = 0;
    // Closes every live notification and forgets those on their way or held:
    // the page that asked for them is gone, and an answer typed into one
    // would reach no page that knows it.
    virtual void clearAll() = 0;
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
