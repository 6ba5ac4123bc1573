#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QUrl>
#include <QWebEnginePage>

#include <functional>

class QWebEngineNewWindowRequest;

namespace velko {

// Whether the app can show `url` in its main frame (an app file the asset
// table holds, or anything on the development server).
using ServesUrl = std::function<bool(const QUrl&)>;

// The main window's page. Its main frame never leaves the app's files: web
// links go to the system browser, and everything else (a dropped file, a
// script's location change, a form posted to the app, a path the app does
// not have) is refused. New windows (target _blank, window.open) are never
// opened inside the app and no page is made for them: a web link the user
// asked for goes to the system browser, anything else is dropped at once.
class AppPage final : public QWebEnginePage {
    Q_OBJECT
public:
    AppPage(QWebEngineProfile* profile, QList<QUrl> appOrigins, ServesUrl serves, QObject* parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;

private:
    void onNewWindowRequested(QWebEngineNewWindowRequest& request);
    // Hands a link the page asked for to the system browser, at most once
    // within kExternalLaunchGapMs: a script that repeats the request does not
    // start the browser again and again.
    void openFromPage(const QUrl& url);

    QList<QUrl> m_appOrigins;
    ServesUrl m_serves;
    QElapsedTimer m_lastLaunch;
};

// Whether a main-frame navigation to `url` stays inside the app.
bool isAppNavigation(const QUrl& url, const QList<QUrl>& appOrigins);

inline constexpr int kExternalLaunchGapMs = 1000;

} // namespace velko
