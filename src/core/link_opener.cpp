/*
 * Decides which links may leave the app and hands them to the desktop. Typed text is trimmed and
 * parsed tolerantly, long addresses are shortened for failure texts, and openExternalUrl checks
 * isOpenableExternalUrl before opening.
 */
#include "core/link_opener.h"

#include <QDesktopServices>

#include <algorithm>

namespace velko {

bool isOpenableExternalUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QUrl parseTypedAddress(const QString& text)
{
    const QString trimmed = text.trimmed();
    const bool hasControl =
        std::any_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
    if (hasControl)
        return {};
    return QUrl(trimmed, QUrl::TolerantMode);
}

QString quotedAddress(const QString& address)
{
    if (address.size() <= kQuotedAddressLimit)
        return address;
    qsizetype cut = kQuotedAddressLimit;
    // If index 200, the first character dropped, is the low half of a surrogate pair, the cut
    // moves to 199 so the pair is not split; the result is then 199 characters plus the ellipsis.
    if (address.at(cut).isLowSurrogate())
        --cut;
    return address.left(cut) + QChar(0x2026);
}

bool openExternalUrl(const QUrl& url)
{
    if (!isOpenableExternalUrl(url))
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace velko
