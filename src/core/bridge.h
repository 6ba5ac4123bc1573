#pragma once

#include "commands/framework_commands.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QWebEnginePage;

namespace velko {

// Routes one command by name: program commands and framework commands.
using CommandRoute = std::function<void(const QString& name, const QJsonValue& args, const Responder& respond)>;

// The object the page reaches through the web channel. Each request must carry
// the per-launch key and come while the page shows one of the app's origins;
// anything else is refused without running.
class Bridge final : public QObject, public EventSink {
    Q_OBJECT
public:
    Bridge(QByteArray key, QList<QUrl> appOrigins, QWebEnginePage* page, CommandRoute route, QObject* parent = nullptr);

    Q_INVOKABLE void invoke(const QString& key, int id, const QString& command, const QString& argsJson);

    void emitEvent(const QString& name, const QJsonValue& payload) override;

signals:
    void answered(int id, bool ok, const QString& json);
    void shellEvent(const QString& name, const QString& payloadJson);

private:
    QByteArray m_key;
    QList<QUrl> m_appOrigins;
    QPointer<QWebEnginePage> m_page;
    CommandRoute m_route;
};

// JSON text of any JSON value (QJsonDocument only writes objects and arrays).
QString jsonText(const QJsonValue& value);
// Parses JSON text of any value; nothing when malformed.
std::optional<QJsonValue> parseJsonValue(const QString& text);

// Constant-time comparison of the presented key with the launch key.
bool keyMatches(const QByteArray& expected, const QByteArray& presented);

// A request is served only with the launch key, while the page shows one of
// the app's origins.
bool bridgeAccepts(const QByteArray& launchKey, const QByteArray& presentedKey, const QUrl& pageUrl,
                   const QList<QUrl>& appOrigins);

// The page script that defines window.__velko (invoke, listen, ready), with
// the web channel client before it.
QString bridgeScriptSource(const QString& webChannelJs, const QByteArray& keyText);

} // namespace velko
