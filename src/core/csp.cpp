/*
 * Turns the ordered directive list into policy text and writes it into an HTML page as a meta tag
 * right after the opening head tag.
 */
#include "core/csp.h"

#include <QRegularExpression>

namespace velko {

QString cspPolicyText(const CspDirectives& directives)
{
    QStringList parts;
    for (const auto& [name, sources] : directives)
        parts << (sources.isEmpty() ? name : name + QLatin1Char(' ') + sources.join(QLatin1Char(' ')));
    return parts.join(QStringLiteral("; "));
}

QByteArray injectCspMeta(const QByteArray& html, const QString& policy)
{
    // The group needs whitespace after "head", so "<header>" never matches.
    static const QRegularExpression head(QStringLiteral("<head(\\s[^>]*)?>"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QString doc = QString::fromUtf8(html);
    const auto m = head.match(doc);
    if (!m.hasMatch())
        return html;
    QString escaped = policy.toHtmlEscaped();
    const QString meta = QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"%1\">").arg(escaped);
    QString out = doc;
    out.insert(m.capturedEnd(), meta);
    return out.toUtf8();
}

} // namespace velko
