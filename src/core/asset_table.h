#pragma once

#include "core/embedded_asset.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <span>
#include <string>
#include <unordered_map>

namespace velko {

struct AssetReply {
    QByteArray contentType;
    QByteArray body;
};

// The page's files as built into the executable. Looks paths up; a file stored
// as it is comes back as a view of the executable's own bytes, any other is
// inflated from its Brotli stream on each request (nothing is kept inflated in
// memory).
class AssetTable {
public:
    explicit AssetTable(std::span<const EmbeddedAsset> assets);

    // The built-in table generated from the page build.
    static const AssetTable& builtIn();

    // "/" serves "/index.html". Returns nothing for a path not in the table, a
    // stream that does not inflate to its recorded size, or a file stored as it
    // is whose sizes differ.
    std::optional<AssetReply> lookup(const QString& urlPath) const;

    std::size_t size() const { return m_byPath.size(); }

    static constexpr const char* kNotFound = "asset not found";

private:
    std::unordered_map<std::string, const EmbeddedAsset*> m_byPath;
};

// Inflates one Brotli stream; nothing when the data is corrupt or its size differs.
std::optional<QByteArray> inflateBrotli(const unsigned char* data, std::size_t size, std::size_t expectedSize);

} // namespace velko
