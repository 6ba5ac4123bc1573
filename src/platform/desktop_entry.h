#pragma once

#include <QByteArray>
#include <QString>

namespace velko {

// The program's entry in the desktop's application menu: docks find the
// unread count (launcher entry) and notification servers the program's name
// and icon through it.
struct DesktopEntry {
    QString id;         // file name without ".desktop", e.g. the application identifier
    QString name;       // shown name
    QString comment;    // one-line description
    QString executable; // absolute path of the program
    QByteArray iconPng; // the program icon, installed beside the entry
};

// One argument of an Exec line, quoted where the desktop entry rules require
// it (reserved characters inside double quotes, with ", `, $ and \ escaped),
// "%" doubled, and then escaped once more as a string value of the file.
QString desktopExecArgument(const QString& argument);

// The entry file's text; `iconPath` is where the icon was put (or empty).
QString desktopEntryText(const DesktopEntry& entry, const QString& iconPath);

namespace platform {

// Writes the user's entry (and its icon) when there is none yet, so an entry
// the user changed stays as it is. Returns an error text, or an empty one.
QString installDesktopEntry(const DesktopEntry& entry);

} // namespace platform

} // namespace velko
