#include "core/bridge.h"

#include "core/media_permission.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEnginePage>

namespace velko {

QString jsonText(const QJsonValue& value)
{
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

std::optional<QJsonValue> parseJsonValue(const QString& text)
{
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + "]", &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return std::nullopt;
    return doc.array().at(0);
}

bool keyMatches(const QByteArray& expected, const QByteArray& presented)
{
    if (expected.isEmpty() || expected.size() != presented.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned char>(expected[i] ^ presented[i]);
    return diff == 0;
}

bool bridgeAccepts(const QByteArray& launchKey, const QByteArray& presentedKey, const QUrl& pageUrl,
                   const QList<QUrl>& appOrigins)
{
    const bool fromApp = std::any_of(appOrigins.begin(), appOrigins.end(), [&](const QUrl& o) { return sameOrigin(pageUrl, o); });
    return fromApp && keyMatches(launchKey, presentedKey);
}

Bridge::Bridge(QByteArray key, QList<QUrl> appOrigins, QWebEnginePage* page, CommandRoute route, QObject* parent)
    : QObject(parent), m_key(std::move(key)), m_appOrigins(std::move(appOrigins)), m_page(page), m_route(std::move(route))
{
}

void Bridge::invoke(const QString& key, int id, const QString& command, const QString& argsJson)
{
    if (!m_page || !bridgeAccepts(m_key, key.toUtf8(), m_page->url(), m_appOrigins)) {
        emit answered(id, false, QStringLiteral("Command %1 refused: the request did not come from the app").arg(command));
        return;
    }
    const auto args = argsJson.isEmpty() ? std::optional<QJsonValue>(QJsonValue::Null) : parseJsonValue(argsJson);
    if (!args) {
        emit answered(id, false, QStringLiteral("invalid args for command `%1`: not JSON").arg(command));
        return;
    }
    QPointer<Bridge> self(this);
    m_route(command, *args, [self, id](const CommandResult& r) {
        if (!self)
            return;
        emit self->answered(id, r.ok, r.ok ? jsonText(r.value) : r.error);
    });
}

void Bridge::emitEvent(const QString& name, const QJsonValue& payload)
{
    emit shellEvent(name, jsonText(payload));
}

QString bridgeScriptSource(const QString& webChannelJs, const QByteArray& keyText)
{
    // The key lives only inside this closure; page code reaches the shell
    // through __velko alone.
    static const char* kBootstrap = R"JS(
;(function () {
  'use strict';
  if (window.__velko) return;
  var KEY = '%KEY%';
  // Request ids start at a random point: an answer still on its way to a
  // document that has since been reloaded must not settle a request of the
  // new document that happens to have the same id.
  var nextId = 1 + (crypto.getRandomValues(new Uint32Array(1))[0] >>> 2);
  var pending = new Map();
  var listeners = new Map();
  var bridge = null;
  var resolveReady, rejectReady;
  var ready = new Promise(function (resolve, reject) { resolveReady = resolve; rejectReady = reject; });
  // Callers waiting on a bridge that never came up get an answer instead of hanging.
  ready.catch(function () {});
  function parse(text) { return text === '' ? null : JSON.parse(text); }
  function connect(attempt) {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) {
      if (attempt < 2000) setTimeout(function () { connect(attempt + 1); }, 5);
      else rejectReady('the shell bridge is not available');
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.velko;
      bridge.answered.connect(function (id, ok, text) {
        var p = pending.get(id);
        if (!p) return;
        pending.delete(id);
        if (ok) {
          var value;
          try { value = parse(text); } catch (e) { p.reject(String(e)); return; }
          p.resolve(value);
        } else {
          p.reject(text);
        }
      });
      bridge.shellEvent.connect(function (name, text) {
        var set = listeners.get(name);
        if (!set || set.size === 0) return;
        var payload = null;
        try { payload = parse(text); } catch (e) { return; }
        Array.from(set).forEach(function (handler) {
          try { handler(payload); } catch (e) { console.error(e); }
        });
      });
      resolveReady();
    });
  }
  connect(0);
  var api = {
    invoke: function (cmd, args) {
      return ready.then(function () {
        return new Promise(function (resolve, reject) {
          var id = nextId++;
          var text;
          try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { reject(String(e)); return; }
          pending.set(id, { resolve: resolve, reject: reject });
          bridge.invoke(KEY, id, String(cmd), text === undefined ? '{}' : text);
        });
      });
    },
    listen: function (event, handler) {
      var name = String(event);
      var set = listeners.get(name);
      if (!set) { set = new Set(); listeners.set(name, set); }
      set.add(handler);
      return function () { set.delete(handler); };
    },
    ready: ready
  };
  Object.defineProperty(window, '__velko', { value: Object.freeze(api), writable: false, configurable: false, enumerable: false });
})();
)JS";
    QString boot = QString::fromUtf8(kBootstrap);
    boot.replace(QStringLiteral("%KEY%"), QString::fromLatin1(keyText));
    return webChannelJs + boot;
}

} // namespace velko
