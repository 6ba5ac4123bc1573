#pragma once

#include <QList>
#include <QUrl>
#include <QWebEnginePage>

namespace velko {

// The main window's page. Its main frame never leaves the app's origin: web
// links go to the system browser, and everything else (a dropped file, a
// script's location change) is refused. New windows (target _blank,
// window.open) are never opened inside the app.
class AppPage final : public QWebEnginePage {
    Q_OBJECT
public:
    AppPage(QWebEngineProfile* profile, QList<QUrl> appOrigins, QObject* parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;

private:
    QList<QUrl> m_appOrigins;
};

// Whether a main-frame navigation to `url` stays inside the app.
bool isAppNavigation(const QUrl& url, const QList<QUrl>& appOrigins);

} // namespace velko
