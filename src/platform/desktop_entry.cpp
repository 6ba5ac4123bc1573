/*
 * Builds the text of the program's desktop entry file. desktopExecArgument quotes and escapes one
 * Exec argument, entryValue applies the file's string escapes, and desktopEntryText assembles
 * fixed keys with the name, optional comment, Exec and optional icon.
 */
#include "platform/desktop_entry.h"

namespace velko {

namespace {

// A string value of a desktop entry: line breaks and backslashes as escapes.
QString entryValue(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // Example: a newline becomes the two characters backslash and n.
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            out += QLatin1String("\\t");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else
            out += c;
    }
    return out;
}

bool isReserved(QChar c)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}

} // namespace

QString desktopExecArgument(const QString& argument)
{
    // An empty argument is quoted, so it still stands as one argument.
    bool quote = argument.isEmpty();
    for (const QChar c : argument)
        quote = quote || isReserved(c);
    QString arg;
    arg.reserve(argument.size() + 2);
    // Example: a\b contains a reserved backslash, so it becomes "a\\b", and entryValue then
    // doubles each backslash again, giving "a\\\\b".
    for (const QChar c : argument) {
        if (quote
            && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')))
            arg += QLatin1Char('\\');
        arg += c;
        // Doubled whether quoted or not, since a single % would start a field code.
        if (c == QLatin1Char('%'))
            arg += QLatin1Char('%');
    }
    if (quote)
        arg = QLatin1Char('"') + arg + QLatin1Char('"');
    return entryValue(arg);
}

QString desktopEntryText(const DesktopEntry& entry, const QString& iconPath)
{
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nVersion=1.5\n");
    text += QStringLiteral("Name=") + entryValue(entry.name) + QLatin1Char('\n');
    if (!entry.comment.isEmpty())
        text += QStringLiteral("Comment=") + entryValue(entry.comment) + QLatin1Char('\n');
    text += QStringLiteral("Exec=") + desktopExecArgument(entry.executable) + QLatin1Char('\n');
    if (!iconPath.isEmpty())
        text += QStringLiteral("Icon=") + entryValue(iconPath) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\nCategories=Network;InstantMessaging;Chat;\n");
    return text;
}

} // namespace velko
