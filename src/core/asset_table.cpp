/*
 * Indexes the embedded page files by path and hands out their bodies. A raw file is returned as a
 * view of the executable's bytes; a compressed one is inflated on every lookup and checked against
 * its recorded size. The built-in table is created once, on first use.
 */
#include "core/asset_table.h"

#include <brotli/decode.h>

namespace velko {

namespace generated {
extern const EmbeddedAsset kAssets[];
extern const std::size_t kAssetCount;
} // namespace generated

AssetTable::AssetTable(std::span<const EmbeddedAsset> assets)
{
    m_byPath.reserve(assets.size());
    // emplace keeps the first entry when two assets share a path; later duplicates are ignored.
    for (const auto& a : assets)
        m_byPath.emplace(a.path, &a);
}

const AssetTable& AssetTable::builtIn()
{
    // A function-local static, so the table is built once, on the first call, and shared after
    // that.
    static const AssetTable table(std::span<const EmbeddedAsset>(generated::kAssets, generated::kAssetCount));
    return table;
}

std::optional<AssetReply> AssetTable::lookup(const QString& urlPath) const
{
    // An empty path or "/" becomes "/index.html". Other paths must match a table key exactly, and
    // toStdString gives their UTF-8 form for the lookup.
    const QString path = (urlPath.isEmpty() || urlPath == QLatin1String("/")) ? QStringLiteral("/index.html") : urlPath;
    const auto it = m_byPath.find(path.toStdString());
    if (it == m_byPath.end())
        return std::nullopt;
    const EmbeddedAsset& a = *it->second;
    if (a.storage == AssetStorage::Raw) {
        // For a raw file the stored and real sizes must agree; a mismatch is treated as not found.
        if (a.storedSize != a.size)
            return std::nullopt;
        // Read-only pages of the executable: the engine's reader copies from them.
        return AssetReply{
            QByteArray(a.contentType),
            QByteArray::fromRawData(reinterpret_cast<const char*>(a.data), static_cast<qsizetype>(a.size))};
    }
    auto body = inflateBrotli(a.data, a.storedSize, a.size);
    if (!body)
        return std::nullopt;
    return AssetReply{QByteArray(a.contentType), std::move(*body)};
}

std::optional<QByteArray> inflateBrotli(const unsigned char* data, std::size_t size, std::size_t expectedSize)
{
    // The output is sized to the recorded length up front. A stream that would inflate to more
    // than that does not fit and fails.
    QByteArray out(static_cast<qsizetype>(expectedSize), Qt::Uninitialized);
    size_t outSize = expectedSize;
    // An empty file still has a valid (tiny) stream; BrotliDecoderDecompress
    // needs a non-null output pointer even for zero bytes.
    uint8_t dummy = 0;
    uint8_t* dst = expectedSize ? reinterpret_cast<uint8_t*>(out.data()) : &dummy;
    if (BrotliDecoderDecompress(size, data, &outSize, dst) != BROTLI_DECODER_RESULT_SUCCESS)
        return std::nullopt;
    // A stream that inflates to fewer bytes is refused too. For example, an expected size of 10
    // and an actual size of 8 gives nothing.
    if (outSize != expectedSize)
        return std::nullopt;
    return out;
}

} // namespace velko
