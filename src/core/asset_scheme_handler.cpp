#include "core/asset_scheme_handler.h"

#include "core/csp.h"
#include "core/startup_trace.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>

namespace velko {

AssetReply servedReply(AssetReply asset, const QString& cspPolicy)
{
    if (asset.contentType == "text/html")
        asset.body = injectCspMeta(asset.body, cspPolicy);
    return asset;
}

AssetSchemeHandler::AssetSchemeHandler(const AssetTable& assets, QString host, QString cspPolicy,
                                       std::unique_ptr<PreparedAssets> prepared, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), m_assets(assets), m_host(std::move(host)), m_policy(std::move(cspPolicy)),
      m_prepared(std::move(prepared))
{
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    const QUrl url = job->requestUrl();
    if (startupTrace().isInfoEnabled())
        traceStartupStep(QStringLiteral("request ") + url.path());
    if (url.host() != m_host || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto asset = m_prepared ? m_prepared->take(url.path()) : std::nullopt;
    if (!asset) {
        asset = m_assets.lookup(url.path());
        if (!asset) {
            // "asset not found": the engine reports the failed load to the page.
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        asset = servedReply(std::move(*asset), m_policy);
    }
    auto* buffer = new QBuffer(job);
    buffer->setData(asset->body);
    buffer->open(QIODevice::ReadOnly);
    job->reply(asset->contentType, buffer);
}

} // namespace velko
