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

// The policy carries no style nonce. A nonce in style-src makes browsers ignore
// 'unsafe-inline', which would block every <style> element the page (React,
// embedded libraries) creates at run time; the shell's own inline style needs
// no nonce under 'unsafe-inline'. Scripts stay limited to the app's origin.
// `velko:` is listed beside 'self' because the engine does not always match
// 'self' against a custom scheme.
//
// Puts the policy into an HTML document as the first element of <head> (the
// custom scheme handler cannot send response headers). The document is
// returned unchanged when it has no <head> (nothing to protect then).
QByteArray injectCspMeta(const QByteArray& html, const QString& policy);

} // namespace velko
