#pragma once

#include "core/asset_table.h"
#include "core/prepared_assets.h"

#include <QString>
#include <QWebEngineUrlSchemeHandler>

#include <memory>

namespace velko {

// Serves the embedded page at <scheme>://<host>/<path>. HTML documents get the
// content-security policy as their first <head> element. The first load's
// files come ready from `prepared` when given; everything else is inflated
// from the table as it is asked for.
class AssetSchemeHandler final : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    AssetSchemeHandler(const AssetTable& assets, QString host, QString cspPolicy,
                       std::unique_ptr<PreparedAssets> prepared = nullptr, QObject* parent = nullptr);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    const AssetTable& m_assets;
    QString m_host;
    QString m_policy;
    std::unique_ptr<PreparedAssets> m_prepared;
};

// A file of the table as the handler serves it: an HTML document with the policy.
AssetReply servedReply(AssetReply asset, const QString& cspPolicy);

} // namespace velko
