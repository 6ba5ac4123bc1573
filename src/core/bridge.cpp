/*
 * Connects the page's web-channel calls to the command table. invoke checks that the caller holds
 * the launch key and that the page is on an app origin. routeCommand then applies the ACL to
 * framework commands before dispatching. Results, shell events and channel bytes go back to the
 * page as JSON or base64 text through signals. bridgeScriptSource builds the page-side script with
 * the launch key filled in.
 */
#include "core/bridge.h"

#include "core/embedded_asset.h"
#include "core/media_permission.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEnginePage>

#include <algorithm>

namespace velko {

namespace generated {
extern const EmbeddedBlob kBridgeScriptJs;
} // namespace generated

namespace {

// Written by web/src/native/bridgeEntry.ts where the launch key goes.
constexpr const char* kBridgeKeyPlaceholder = "%VELKO_LAUNCH_KEY%";

} // namespace

QString jsonText(const QJsonValue& value)
{
    // Wraps the value in a one-element array so any type can be written, then strips the brackets:
    // 5 becomes "[5]" and then "5", and "hi" becomes "[\"hi\"]" and then "\"hi\"".
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

bool keyMatches(const QByteArray& expected, const QByteArray& presented)
{
    // An empty launch key matches nothing. A length mismatch returns at once, so only the contents
    // are compared in constant time.
    if (expected.isEmpty() || expected.size() != presented.size())
        return false;
    // Ors together the XOR of every byte pair with no early exit, so the time taken does not
    // depend on where the first difference lies.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned char>(expected[i] ^ presented[i]);
    return diff == 0;
}

bool bridgeAccepts(const QByteArray& launchKey, const QByteArray& presentedKey, const QUrl& pageUrl,
                   const QList<QUrl>& appOrigins)
{
    const bool fromApp =
        std::any_of(appOrigins.begin(), appOrigins.end(), [&](const QUrl& o) { return sameOrigin(pageUrl, o); });
    return fromApp && keyMatches(launchKey, presentedKey);
}

QString notAllowedText(const QString& name)
{
    return QStringLiteral("Command %1 not allowed by ACL").arg(name);
}

void routeCommand(const CommandAcl& acl, const CommandDispatcher& commands, const QString& name, const QJsonValue& args,
                  Responder respond)
{
    // Only names containing ":" are checked against the ACL; plain names go straight to the
    // dispatcher.
    if (name.contains(QLatin1Char(':')) && !acl.allows(name)) {
        respond(CommandResult::failure(notAllowedText(name)));
        return;
    }
    commands.dispatch(name, args, std::move(respond));
}

Bridge::Bridge(QByteArray key, QList<QUrl> appOrigins, QWebEnginePage* page, CommandAcl acl,
               const CommandDispatcher& commands, QObject* parent)
    : QObject(parent), m_key(std::move(key)), m_appOrigins(std::move(appOrigins)), m_page(page), m_acl(std::move(acl)),
      m_commands(commands)
{
}

void Bridge::invoke(const QString& key, int id, const QString& command, const QJsonValue& args)
{
    // m_page is a QPointer, so once the page is gone every request is refused.
    if (!m_page || !bridgeAccepts(m_key, key.toUtf8(), m_page->url(), m_appOrigins)) {
        emit answered(id, false,
                      QStringLiteral("Command %1 refused: the request did not come from the app").arg(command));
        return;
    }
    // The reply may come after the bridge is destroyed; the guarded pointer turns such a late
    // reply into a no-op.
    QPointer<Bridge> self(this);
    // An absent argument (undefined) is passed on as JSON null.
    routeCommand(m_acl, m_commands, command, args.isUndefined() ? QJsonValue() : args,
                 [self, id](const CommandResult& r) {
                     if (!self)
                         return;
                     // On success the value goes out as JSON text; on failure the error text is
                     // sent as it is.
                     emit self->answered(id, r.ok, r.ok ? jsonText(r.value) : r.error);
                 });
}

void Bridge::emitEvent(const QString& name, const QJsonValue& payload)
{
    emit shellEvent(name, jsonText(payload));
}

void Bridge::sendToChannel(std::uint32_t channel, const QByteArray& message)
{
    // The id is sent as a double, which holds every 32-bit value exactly; the bytes travel as
    // Latin-1 base64 text.
    emit channelMessage(static_cast<double>(channel), QString::fromLatin1(message.toBase64()));
}

QString bridgeScriptSource(const QString& webChannelJs, const QByteArray& keyText)
{
    QString boot = QString::fromUtf8(reinterpret_cast<const char*>(generated::kBridgeScriptJs.data),
                                     static_cast<qsizetype>(generated::kBridgeScriptJs.size));
    // The bridge unit tests check the built script carries the placeholder once.
    boot.replace(QLatin1String(kBridgeKeyPlaceholder), QString::fromLatin1(keyText));
    return webChannelJs + QLatin1Char('\n') + boot;
}

} // namespace velko
