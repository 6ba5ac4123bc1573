#pragma once

#include "core/asset_table.h"

#include <QString>
#include <QWebEngineUrlSchemeHandler>

namespace velko {

// Serves the embedded page at <scheme>://<host>/<path>. HTML documents get the
// content-security policy as their first <head> element.
class AssetSchemeHandler final : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    AssetSchemeHandler(const AssetTable& assets, QString host, QString cspPolicy, QObject* parent = nullptr);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    const AssetTable& m_assets;
    QString m_host;
    QString m_policy;
};

} // namespace velko
