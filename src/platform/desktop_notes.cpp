/*
 * Prepares notification text and holds notes while the server is away. visibleLines trims the
 * body, cleanNoteText strips characters a notification cannot carry, and HeldNotes keeps at most
 * capacity notes, one per tag, handing back the fresh ones just once.
 */
#include "platform/desktop_notes.h"

namespace velko {

QStringList visibleLines(const QStringList& lines)
{
    // Example: six lines give mid(2), the last four; three lines give max(0, -1), which is 0, so
    // all three.
    return lines.mid(std::max<qsizetype>(0, lines.size() - kNoteVisibleLines));
}

QString cleanNoteText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A high surrogate is kept only together with the low one right after it, and i skips the
        // pair.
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

HeldNotes::HeldNotes(std::size_t capacity, std::chrono::milliseconds keepFor) : m_capacity(capacity), m_keepFor(keepFor)
{
}

void HeldNotes::hold(const Note& note, Clock::time_point at)
{
    // Dropping first moves a re-held tag to the back, so it counts as the newest.
    drop(note.tag);
    m_notes.push_back({note, at});
    while (m_notes.size() > m_capacity)
        m_notes.pop_front();
}

void HeldNotes::drop(const QString& tag)
{
    std::erase_if(m_notes, [&tag](const Held& h) { return h.note.tag == tag; });
}

std::vector<Note> HeldNotes::takeFresh(Clock::time_point now)
{
    std::vector<Note> fresh;
    for (auto& h : m_notes) {
        // An age exactly equal to keepFor still counts as fresh; stale notes go in the clear
        // below.
        if (now - h.at <= m_keepFor)
            fresh.push_back(std::move(h.note));
    }
    m_notes.clear();
    return fresh;
}

} // namespace velko
