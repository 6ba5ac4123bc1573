#pragma once

#include <QUrl>

namespace velko {

// Only web links leave the app: http and https with a host. Everything else
// (file, mailto, tel, javascript, custom schemes) is refused.
bool isOpenableExternalUrl(const QUrl& url);

// Reads an address the way a browser's address bar does: surrounding spaces
// are dropped, characters a strict parser refuses (`|`, `{`, `}`, `^`, a `%`
// that starts no escape, spaces) are percent-encoded. Control characters make
// it invalid. The result still has to pass isOpenableExternalUrl.
QUrl parseTypedAddress(const QString& text);

// An address as a failure text quotes it: a link from a message can be
// megabytes long, and the text goes back to the page and into its logs.
// Longer than kQuotedAddressLimit characters, it is cut (never inside a
// character) and ends with "…".
inline constexpr qsizetype kQuotedAddressLimit = 200;
QString quotedAddress(const QString& address);

// Hands an openable URL to the system browser; false when refused or when the
// desktop could not open it.
bool openExternalUrl(const QUrl& url);

} // namespace velko
