#pragma once

#include "core/asset_table.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace velko {

// The files of the page's first load (its document and what the document
// names: the entry module, its preloads, its style sheets, its icon), made
// ready to serve on a thread of their own while the shell and the engine
// start. The scheme handler answers on the main thread, which is busiest
// then; with these it only hands over bytes. Each file is handed out once
// (a reload inflates it again), so nothing stays inflated after the first
// load.
class PreparedAssets {
public:
    // What the handler serves for a file of the table (the document gets the
    // content-security policy); run on the preparing thread.
    using Finish = std::function<AssetReply(AssetReply)>;

    // Starts preparing at once.
    PreparedAssets(const AssetTable& table, Finish finish);
    ~PreparedAssets(); // waits for the preparing thread

    PreparedAssets(const PreparedAssets&) = delete;
    PreparedAssets& operator=(const PreparedAssets&) = delete;

    // The prepared reply for a URL path, once; nothing for a file that was not
    // prepared or was already taken. Waits for the preparing thread the first
    // time (it starts long before the page's first request).
    std::optional<AssetReply> take(const QString& urlPath);

private:
    using Replies = std::unordered_map<std::string, AssetReply>;

    std::future<Replies> m_preparing;
    Replies m_ready;
    std::mutex m_mutex;
};

// The app's own files an HTML document names in its src and href attributes
// (paths starting with one "/"), in document order, each once.
QStringList filesNamedBy(const QByteArray& html);

} // namespace velko
