#include "core/link_opener.h"

#include <QDesktopServices>

namespace velko {

bool isOpenableExternalUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool openExternalUrl(const QUrl& url)
{
    if (!isOpenableExternalUrl(url))
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace velko
