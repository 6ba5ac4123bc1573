#include "core/app_page.h"

#include "core/link_opener.h"
#include "core/media_permission.h"

#include <QLoggingCategory>
#include <QWebEngineNewWindowRequest>

namespace velko {

// The page's console, off unless asked for (QT_LOGGING_RULES="velko.page.info=true").
Q_LOGGING_CATEGORY(pageConsole, "velko.page", QtWarningMsg)

bool isAppNavigation(const QUrl& url, const QList<QUrl>& appOrigins)
{
    return std::any_of(appOrigins.begin(), appOrigins.end(), [&](const QUrl& o) { return sameOrigin(url, o); });
}

AppPage::AppPage(QWebEngineProfile* profile, QList<QUrl> appOrigins, ServesUrl serves, QObject* parent)
    : QWebEnginePage(profile, parent), m_appOrigins(std::move(appOrigins)), m_serves(std::move(serves))
{
    connect(this, &QWebEnginePage::newWindowRequested, this, &AppPage::onNewWindowRequested);
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    if (!isMainFrame)
        return true; // frames are governed by the content-security policy
    if (isAppNavigation(url, m_appOrigins)) {
        // What the app cannot serve would replace it with the engine's error
        // page, with no way back but a restart: the page stays where it is.
        if (type == NavigationTypeFormSubmitted)
            return false;
        return !m_serves || m_serves(url);
    }
    if (type == NavigationTypeLinkClicked)
        openFromPage(url);
    return false;
}

void AppPage::onNewWindowRequested(QWebEngineNewWindowRequest& request)
{
    // Only what the user asked for (a click, a key) leaves the app; the
    // request is never adopted, so the engine drops the new page at once and
    // window.open answers null.
    if (request.isUserInitiated())
        openFromPage(request.requestedUrl());
}

QWebEnginePage* AppPage::createWindow(WebWindowType)
{
    return nullptr;
}

void AppPage::openFromPage(const QUrl& url)
{
    if (!isOpenableExternalUrl(url))
        return;
    if (m_lastLaunch.isValid() && m_lastLaunch.elapsed() < kExternalLaunchGapMs)
        return;
    m_lastLaunch.start();
    openExternalUrl(url);
}

void AppPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                       const QString& source)
{
    qCInfo(pageConsole, "%s:%d: %s", qPrintable(source), line, qPrintable(message));
}

} // namespace velko
