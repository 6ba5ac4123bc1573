#pragma once

#include <QUrl>

namespace velko {

// Only web links leave the app: http and https with a host. Everything else
// (file, mailto, tel, javascript, custom schemes) is refused.
bool isOpenableExternalUrl(const QUrl& url);

// Hands an openable URL to the system browser; false when refused or when the
// desktop could not open it.
bool openExternalUrl(const QUrl& url);

} // namespace velko
