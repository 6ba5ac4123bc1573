#include "core/app_page.h"

#include "core/link_opener.h"
#include "core/media_permission.h"

#include <QLoggingCategory>
#include <QTimer>

namespace velko {

// The page's console, off unless asked for (QT_LOGGING_RULES="velko.page.info=true").
Q_LOGGING_CATEGORY(pageConsole, "velko.page", QtWarningMsg)

namespace {

// Receives the first navigation of a window the page tried to open, hands a
// web link to the system browser and goes away.
class ExternalWindowCatcher final : public QWebEnginePage {
public:
    explicit ExternalWindowCatcher(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent)
    {
        // A window.open() that never navigates must not leak a page.
        QTimer::singleShot(10'000, this, &QObject::deleteLater);
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        if (isMainFrame && !m_done) {
            m_done = true;
            openExternalUrl(url);
            deleteLater();
        }
        return false;
    }

private:
    bool m_done = false;
};

} // namespace

bool isAppNavigation(const QUrl& url, const QList<QUrl>& appOrigins)
{
    return std::any_of(appOrigins.begin(), appOrigins.end(), [&](const QUrl& o) { return sameOrigin(url, o); });
}

AppPage::AppPage(QWebEngineProfile* profile, QList<QUrl> appOrigins, QObject* parent)
    : QWebEnginePage(profile, parent), m_appOrigins(std::move(appOrigins))
{
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    if (!isMainFrame)
        return true; // frames are governed by the content-security policy
    if (isAppNavigation(url, m_appOrigins))
        return true;
    if (type == NavigationTypeLinkClicked)
        openExternalUrl(url);
    return false;
}

void AppPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line, const QString& source)
{
    qCInfo(pageConsole, "%s:%d: %s", qPrintable(source), line, qPrintable(message));
}

QWebEnginePage* AppPage::createWindow(WebWindowType)
{
    return new ExternalWindowCatcher(profile(), this);
}

} // namespace velko
