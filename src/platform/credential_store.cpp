#include "platform/credential_store.h"

namespace velko::secure {

QString unreachableText(const QString& detail)
{
    return QStringLiteral("Couldn't access platform secure storage: ") + detail;
}

QString failureText(const QString& detail)
{
    return QStringLiteral("Platform secure storage failure: ") + detail;
}

} // namespace velko::secure
