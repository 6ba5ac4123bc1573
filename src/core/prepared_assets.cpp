/*
 * Inflates the page's document and the files it names on a std::async thread, keyed by path, then
 * hands each reply out once from a mutex-guarded map. The first take collects the thread's result;
 * later takes only look up and erase.
 */
#include "core/prepared_assets.h"

#include <QRegularExpression>

namespace velko {

namespace {

const QString kDocumentPath = QStringLiteral("/index.html");

} // namespace

QStringList filesNamedBy(const QByteArray& html)
{
    // Only double-quoted values after whitespace count, and the second character may be neither a
    // slash nor a quote: src="/app.js" matches, href="//host/x" does not.
    static const QRegularExpression attribute(QStringLiteral(R"re(\s(?:src|href)\s*=\s*"(/[^/"][^"]*)")re"),
                                              QRegularExpression::CaseInsensitiveOption);
    QStringList files;
    auto it = attribute.globalMatch(QString::fromUtf8(html));
    while (it.hasNext()) {
        const QString path = it.next().captured(1);
        if (!files.contains(path))
            files << path;
    }
    return files;
}

PreparedAssets::PreparedAssets(const AssetTable& table, Finish finish)
    : m_preparing(std::async(std::launch::async, [&table, finish = std::move(finish)] {
          Replies replies;
          auto document = table.lookup(kDocumentPath);
          if (!document)
              return replies;
          // The names are read before the document is moved into finish.
          const QStringList named = filesNamedBy(document->body);
          replies.emplace(kDocumentPath.toStdString(), finish(std::move(*document)));
          for (const QString& path : named) {
              if (auto reply = table.lookup(path))
                  replies.emplace(AssetTable::canonicalPath(path).toStdString(), finish(std::move(*reply)));
          }
          return replies;
      }))
{
}

PreparedAssets::~PreparedAssets()
{
    if (m_preparing.valid())
        m_preparing.wait();
}

std::optional<AssetReply> PreparedAssets::take(const QString& urlPath)
{
    const std::lock_guard lock(m_mutex);
    // valid() turns false after get(), so only the first take waits and moves the results in.
    if (m_preparing.valid())
        m_ready = m_preparing.get();
    const auto it = m_ready.find(AssetTable::canonicalPath(urlPath).toStdString());
    if (it == m_ready.end())
        return std::nullopt;
    AssetReply reply = std::move(it->second);
    m_ready.erase(it);
    return reply;
}

} // namespace velko
