/*
 * Answers the page's custom-scheme requests from the asset table. Only GET requests for the
 * configured host are looked up; anything else fails as not found. An HTML body gets the
 * content-security policy injected before it is handed to the engine through a buffer.
 */
#include "core/asset_scheme_handler.h"

#include "core/csp.h"
#include "core/startup_trace.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QWebEngineUrlRequestJob>

namespace velko {

// m_assets is a reference, so the table passed in must outlive the handler.
AssetSchemeHandler::AssetSchemeHandler(const AssetTable& assets, QString host, QString cspPolicy, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), m_assets(assets), m_host(std::move(host)), m_policy(std::move(cspPolicy))
{
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    const QUrl url = job->requestUrl();
    // A wrong host or any method but GET gets the same UrlNotFound answer as a missing file.
    if (url.host() != m_host || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    QElapsedTimer lookingUp;
    lookingUp.start();
    auto asset = m_assets.lookup(url.path());
    const qint64 lookupUs = lookingUp.nsecsElapsed() / 1000;
    if (!asset) {
        // "asset not found": the engine reports the failed load to the page.
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // Only text/html bodies are rewritten; every other type goes out byte for byte as the table
    // gave it.
    if (asset->contentType == "text/html")
        asset->body = injectCspMeta(asset->body, m_policy);
    // The buffer is a child of the job, so it is freed together with the job.
    auto* buffer = new QBuffer(job);
    buffer->setData(asset->body);
    buffer->open(QIODevice::ReadOnly);
    job->reply(asset->contentType, buffer);
    // Every page request passes here: its line is only formatted when the trace is on.
    if (startupTrace().isInfoEnabled())
        traceStartupStep(QStringLiteral("request %1 %2 bytes, taken from the table in %3 us")
                             .arg(url.path())
                             .arg(asset->body.size())
                             .arg(lookupUs));
}

} // namespace velko
