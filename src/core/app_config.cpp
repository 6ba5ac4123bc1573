/*
 * Turns the configuration JSON into an AppConfig, stopping at the first missing or ill-typed
 * setting by throwing std::runtime_error. Small readers each fetch one key from a JSON object and
 * check its type. parseAppConfig walks the identity, window, app, security and updater sections
 * through these readers in a fixed order, so the error names the earliest bad key in that walk.
 * build_app_context feeds it the document embedded at build time.
 */
#include "core/app_config.h"

#include "core/embedded_asset.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace velko {

namespace generated {
extern const EmbeddedBlob kAppConfigJson;
} // namespace generated

namespace {

// Prefixes every message with "configuration: ". It is [[noreturn]], so the readers below need no
// return value on their failing path.
[[noreturn]] void bad(const QString& what)
{
    throw std::runtime_error(("configuration: " + what).toStdString());
}

QJsonObject object(const QJsonObject& o, const char* key)
{
    const auto v = o.value(QLatin1String(key));
    if (!v.isObject())
        bad(QStringLiteral("`%1` must be an object").arg(QLatin1String(key)));
    return v.toObject();
}

QString text(const QJsonObject& o, const char* key)
{
    const auto v = o.value(QLatin1String(key));
    if (!v.isString() || v.toString().isEmpty())
        bad(QStringLiteral("`%1` must be a non-empty string").arg(QLatin1String(key)));
    return v.toString();
}

bool flag(const QJsonObject& o, const char* key)
{
    const auto v = o.value(QLatin1String(key));
    if (!v.isBool())
        bad(QStringLiteral("`%1` must be a boolean").arg(QLatin1String(key)));
    return v.toBool();
}

int positive(const QJsonObject& o, const char* key)
{
    const auto v = o.value(QLatin1String(key));
    if (!v.isDouble() || v.toDouble() < 1 || v.toDouble() > 100000 || v.toDouble() != v.toInt())
        bad(QStringLiteral("`%1` must be a positive integer").arg(QLatin1String(key)));
    return v.toInt();
}

// Every element must be a string. An empty array is accepted and gives an empty list; `what` only
// labels the error.
QStringList strings(const QJsonValue& v, const QString& what)
{
    if (!v.isArray())
        bad(QStringLiteral("`%1` must be an array of strings").arg(what));
    QStringList out;
    for (const auto& item : v.toArray()) {
        if (!item.isString())
            bad(QStringLiteral("`%1` must be an array of strings").arg(what));
        out << item.toString();
    }
    return out;
}

} // namespace

QUrl AppConfig::appOrigin() const
{
    QUrl u;
    u.setScheme(scheme);
    u.setHost(host);
    return u;
}

QUrl AppConfig::pageUrl() const
{
    QUrl u = appOrigin();
    // The page name gets a leading slash, so "index.html" gives the path "/index.html" under the
    // app origin.
    u.setPath(QLatin1Char('/') + window.page);
    return u;
}

AppConfig parseAppConfig(const QByteArray& json)
{
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        bad(QStringLiteral("not a JSON object (%1)").arg(err.errorString()));
    const auto root = doc.object();

    AppConfig c;
    const auto id = object(root, "identity");
    c.identity = {text(id, "productName"), text(id, "version"), text(id, "identifier"), text(id, "description")};

    const auto w = object(root, "window");
    c.window.label = text(w, "label");
    c.window.page = text(w, "page");
    c.window.title = text(w, "title");
    c.window.size = QSize(positive(w, "width"), positive(w, "height"));
    c.window.minimumSize = QSize(positive(w, "minWidth"), positive(w, "minHeight"));
    c.window.center = flag(w, "center");
    c.window.decorations = flag(w, "decorations");
    c.window.dragDropEnabled = flag(w, "dragDropEnabled");
    // QColor reads the text as a colour name. Text it cannot read leaves the colour invalid, and
    // that is refused next.
    c.window.background = QColor(text(w, "backgroundColor"));
    if (!c.window.background.isValid())
        bad(QStringLiteral("`backgroundColor` must be a colour"));
    c.window.visible = flag(w, "visible");
    c.window.fullscreen = flag(w, "fullscreen");
    c.window.maximized = flag(w, "maximized");
    c.window.zoomHotkeysEnabled = flag(w, "zoomHotkeysEnabled");

    const auto app = object(root, "app");
    c.scheme = text(app, "scheme");
    c.host = text(app, "host");
    c.devOrigin = text(app, "devOrigin");

    const auto security = object(root, "security");
    const auto csp = object(security, "csp");
    // QJsonObject iterates its keys in sorted order, so c.csp holds the directives sorted by name.
    // Each directive's value must be an array of strings.
    for (auto it = csp.begin(); it != csp.end(); ++it)
        c.csp.emplace_back(it.key(), strings(it.value(), it.key()));
    if (c.csp.empty())
        bad(QStringLiteral("`csp` has no directives"));

    const auto caps = security.value(QLatin1String("capabilities"));
    if (!caps.isArray())
        bad(QStringLiteral("`capabilities` must be an array"));
    // Every capability must carry a `windows` array of strings, even one meant for another window,
    // or parsing fails. Only capabilities naming this window's label add opener URLs and commands.
    // A non-object entry reads as an empty object and so fails on `windows`.
    for (const auto& capV : caps.toArray()) {
        const auto cap = capV.toObject();
        if (!strings(cap.value(QLatin1String("windows")), QStringLiteral("windows")).contains(c.window.label))
            continue;
        c.acl.openerAllowedUrls +=
            strings(cap.value(QLatin1String("openerAllowedUrls")), QStringLiteral("openerAllowedUrls"));
        const auto groups = object(cap, "commands");
        // Each command group maps to a list of command names, stored as "<group>:<name>". A name
        // listed under several capabilities is kept once by the set, while opener URLs are
        // appended and can repeat.
        for (auto it = groups.begin(); it != groups.end(); ++it) {
            for (const auto& name : strings(it.value(), it.key()))
                c.acl.allowed.insert(it.key() + QLatin1Char(':') + name);
        }
    }

    const auto upd = object(root, "updater");
    c.updater.endpoints = strings(upd.value(QLatin1String("endpoints")), QStringLiteral("endpoints"));
    c.updater.pubkey = text(upd, "pubkey");
    c.updater.installMode = text(upd, "installMode");
    return c;
}

AppConfig build_app_context()
{
    // fromRawData wraps the embedded bytes without copying them; the parse reads them all before
    // returning.
    return parseAppConfig(QByteArray::fromRawData(reinterpret_cast<const char*>(generated::kAppConfigJson.data),
                                                  static_cast<qsizetype>(generated::kAppConfigJson.size)));
}

bool isDevelopmentBuild()
{
#ifdef VELKO_DEV_BUILD
    return true;
#else
    return false;
#endif
}

} // namespace velko
