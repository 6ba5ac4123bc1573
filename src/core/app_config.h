#pragma once

#include <QByteArray>
#include <QColor>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <utility>
#include <vector>

namespace velko {

struct Identity {
    QString productName;
    QString version;
    QString identifier;
    QString description;
};

struct WindowConfig {
    QString label;
    QString page;
    QString title;
    QSize size;
    QSize minimumSize;
    bool center = true;
    bool decorations = false;
    bool dragDropEnabled = false;
    QColor background;
    bool visible = true;
    bool fullscreen = false;
    bool maximized = false;
    bool zoomHotkeysEnabled = false;
};

struct UpdaterConfig {
    QStringList endpoints;
    QString pubkey; // Base64 text of a minisign public-key file
    QString installMode;
};

// Framework commands the page may call, as "<group>:<command>".
struct CommandAcl {
    QSet<QString> allowed;
    QStringList openerAllowedUrls;
    bool allows(const QString& name) const { return allowed.contains(name); }
};

struct AppConfig {
    Identity identity;
    WindowConfig window;
    QString scheme;                                   // custom scheme the page is served from
    QString host;                                     // its host
    QString devOrigin;                                // development server origin (trusted only in development builds)
    std::vector<std::pair<QString, QStringList>> csp; // directive -> sources (directives sorted by name)
    CommandAcl acl;
    UpdaterConfig updater;

    QUrl appOrigin() const; // velko://app
    QUrl pageUrl() const;   // velko://app/index.html
};

// Parses the configuration document; throws std::runtime_error naming the
// first missing or malformed setting.
AppConfig parseAppConfig(const QByteArray& json);

// The built-in configuration, parsed from the document embedded at build time.
AppConfig build_app_context();

// True in builds configured with VELKO_DEV.
bool isDevelopmentBuild();

} // namespace velko
