#include "platform/desktop_notes.h"

namespace velko {

QStringList visibleLines(const QStringList& lines)
{
    return lines.mid(std::max<qsizetype>(0, lines.size() - kNoteVisibleLines));
}

QString cleanNoteText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                out.append(c);
                out.append(text.at(++i));
            }
            continue;
        }
        if (c.isLowSurrogate())
            continue;
        const char16_t u = c.unicode();
        if (u == u'\t' || u == u'\n' || u == u'\r') {
            out.append(c);
            continue;
        }
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0xfffe || u == 0xffff)
            continue;
        out.append(c);
    }
    return out;
}

} // namespace velko
