#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace velko {

using CspDirectives = std::vector<std::pair<QString, QStringList>>;

// "connect-src 'self' ...; default-src 'self'; ..." from the configured directives.
QString cspPolicyText(const CspDirectives& directives);

// Puts the policy into an HTML document as the first element of <head> (the
// custom scheme handler cannot send response headers). The document is
// returned unchanged when it has no <head> (nothing to protect then).
QByteArray injectCspMeta(const QByteArray& html, const QString& policy);

} // namespace velko
