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

// Hands an openable URL to the system browser; false when refused or when the
// desktop could not open it.
bool openExternalUrl(const QUrl& url);

} // namespace velko
