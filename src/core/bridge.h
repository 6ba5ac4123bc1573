#pragma once

#include "core/app_config.h"
#include "core/command_dispatcher.h"
#include "core/event_sink.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QWebEnginePage;

namespace velko {

// Routes one command of the page. Framework commands ("<group>:<command>")
// must be on the allowed list, else "Command <name> not allowed by ACL"; every
// command then goes to the table, which answers "Command <name> not found" for
// a name nobody added.
void routeCommand(const CommandAcl& acl, const CommandDispatcher& commands, const QString& name, const QJsonValue& args,
                  Responder respond);

QString notAllowedText(const QString& name);

// The object the page reaches through the web channel. Each request must carry
// the per-launch key and come while the page shows one of the app's origins;
// anything else is refused without running. `commands` outlives the bridge.
class Bridge final : public QObject, public EventSink, public ChannelSink {
    Q_OBJECT
public:
    Bridge(QByteArray key, QList<QUrl> appOrigins, QWebEnginePage* page, CommandAcl acl,
           const CommandDispatcher& commands, QObject* parent = nullptr);

    // `args` arrives as a JSON value inside the web channel's message, read
    // once by the channel (a badge picture is 8,192 numbers).
    Q_INVOKABLE void invoke(const QString& key, int id, const QString& command, const QJsonValue& args);

    void emitEvent(const QString& name, const QJsonValue& payload) override;
    // The web channel carries text: the message goes as base64, and the
    // page's bridge hands its channel one ArrayBuffer per message.
    void sendToChannel(std::uint32_t channel, const QByteArray& message) override;

signals:
    void answered(int id, bool ok, const QString& json);
    void shellEvent(const QString& name, const QString& payloadJson);
    void channelMessage(double channel, const QString& base64);

private:
    QByteArray m_key;
    QList<QUrl> m_appOrigins;
    QPointer<QWebEnginePage> m_page;
    CommandAcl m_acl;
    const CommandDispatcher& m_commands;
};

// JSON text of any JSON value (QJsonDocument only writes objects and arrays).
QString jsonText(const QJsonValue& value);

// Constant-time comparison of the presented key with the launch key.
bool keyMatches(const QByteArray& expected, const QByteArray& presented);

// A request is served only with the launch key, while the page shows one of
// the app's origins.
bool bridgeAccepts(const QByteArray& launchKey, const QByteArray& presentedKey, const QUrl& pageUrl,
                   const QList<QUrl>& appOrigins);

// The page script that defines window.__velko (invoke, listen, ready), with
// the web channel client before it. The script itself is the page's
// web/src/native/bridgeScript.ts, built and embedded at build time; its key
// placeholder is filled with the launch key here.
QString bridgeScriptSource(const QString& webChannelJs, const QByteArray& keyText);

} // namespace velko
