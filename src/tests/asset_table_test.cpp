#include "core/asset_table.h"
#include "core/content_type.h"
#include "core/csp.h"
#include "core/prepared_assets.h"

#include <brotli/encode.h>

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace velko;

namespace {

std::vector<unsigned char> brotli(const QByteArray& raw)
{
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
    size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                      reinterpret_cast<const uint8_t*>(raw.constData()), &size, out.data()));
    out.resize(size);
    return out;
}

struct Fixture {
    QByteArray html = "<!doctype html><html><head><meta charset=\"UTF-8\"><style>html{}</style>"
                      "<script type=\"module\" src=\"/assets/index-AbC123.js\"></script>"
                      "<link rel=\"stylesheet\" href=\"/empty.css\"><link rel=\"icon\" href=\"/missing.svg\">"
                      "</head><body></body></html>";
    QByteArray js = QByteArray("export const x = 1;\n").repeated(500);
    QByteArray binary;
    QByteArray empty;
    std::vector<unsigned char> zHtml, zJs, zBin, zEmpty;
    std::vector<EmbeddedAsset> assets;

    Fixture()
    {
        QRandomGenerator rng(42);
        for (int i = 0; i < 70000; ++i)
            binary.append(static_cast<char>(rng.bounded(256)));
        zHtml = brotli(html);
        zJs = brotli(js);
        zBin = brotli(binary);
        zEmpty = brotli(empty);
        assets = {
            {"/index.html", "text/html", zHtml.data(), zHtml.size(), size_t(html.size())},
            {"/assets/index-AbC123.js", "text/javascript", zJs.data(), zJs.size(), size_t(js.size())},
            {"/assets/rnnoise.wasm", "application/wasm", zBin.data(), zBin.size(), size_t(binary.size())},
            {"/empty.css", "text/css", zEmpty.data(), zEmpty.size(), 0},
            // Recorded size does not match the stream: must not be served.
            {"/broken.js", "text/javascript", zJs.data(), zJs.size(), size_t(js.size()) + 1},
        };
    }
};

TEST(AssetTable, ServesExactBytesWithTheirContentType)
{
    Fixture f;
    const AssetTable table(f.assets);
    struct Row {
        QString path;
        QByteArray type;
        QByteArray body;
    };
    const Row rows[] = {
        {"/", "text/html", f.html},
        {"", "text/html", f.html},
        {"/index.html", "text/html", f.html},
        {"/assets/index-AbC123.js", "text/javascript", f.js},
        {"/assets/rnnoise.wasm", "application/wasm", f.binary},
        {"/empty.css", "text/css", f.empty},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path.toStdString());
        const auto reply = table.lookup(r.path);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->contentType, r.type);
        EXPECT_EQ(reply->body, r.body);
    }
}

TEST(AssetTable, UnknownPathsAndBadStreamsAreNotFound)
{
    Fixture f;
    const AssetTable table(f.assets);
    for (const char* path : {"/missing.js", "/INDEX.HTML", "/assets/", "/assets/index-AbC123.js/", "index.html",
                             "/../index.html", "/broken.js"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(table.lookup(path).has_value());
    }
    std::vector<unsigned char> garbage(64, 0xAB);
    EXPECT_FALSE(inflateBrotli(garbage.data(), garbage.size(), 100).has_value());
    EXPECT_STREQ(AssetTable::kNotFound, "asset not found");
}

TEST(AssetTable, ContentTypesByKind)
{
    const std::pair<const char*, const char*> rows[] = {
        {"/index.html", "text/html"},
        {"/assets/a-1.js", "text/javascript"},
        {"/assets/a.CSS", "text/css"},
        {"/m.wasm", "application/wasm"},
        {"/icon.svg", "image/svg+xml"},
        {"/email-logo.png", "image/png"},
        {"/x.json", "application/json"},
        {"/f.woff2", "font/woff2"},
        {"/f.ttf", "font/ttf"},
        {"/noext", "application/octet-stream"},
        {"/dir.v2/file", "application/octet-stream"},
    };
    for (const auto& [path, type] : rows)
        EXPECT_EQ(contentTypeForPath(path), type) << path;
}

TEST(AssetTable, BuiltInTableHoldsThePageBuild)
{
    const AssetTable& table = AssetTable::builtIn();
    const auto index = table.lookup("/");
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index->contentType, QByteArray("text/html"));
    EXPECT_TRUE(index->body.contains("<div id=\"root\"></div>"));
    // The first load's files are found in the document as the page build writes it, and the table holds each.
    const QStringList named = filesNamedBy(index->body);
    EXPECT_TRUE(std::any_of(named.begin(), named.end(), [](const QString& p) {
        return p.startsWith("/assets/index-") && p.endsWith(".js");
    })) << named.join(' ').toStdString();
    EXPECT_TRUE(std::any_of(named.begin(), named.end(), [](const QString& p) { return p.endsWith(".css"); }));
    for (const QString& path : named)
        EXPECT_TRUE(table.lookup(path).has_value()) << path.toStdString();
    EXPECT_TRUE(table.lookup("/icon.svg").has_value());
    EXPECT_TRUE(table.lookup("/logo.svg").has_value());
    EXPECT_FALSE(table.lookup("/no-such-file").has_value());

    // The mark for mail clients: a 96 x 96 PNG (signature, then the IHDR chunk's width and height).
    const auto mailLogo = table.lookup("/email-logo.png");
    ASSERT_TRUE(mailLogo.has_value());
    EXPECT_EQ(mailLogo->contentType, QByteArray("image/png"));
    ASSERT_GE(mailLogo->body.size(), 24);
    EXPECT_TRUE(mailLogo->body.startsWith("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(mailLogo->body.mid(12, 12),
              QByteArray::fromHex("4948445200000060"
                                  "00000060"));
}

TEST(ContentSecurityPolicy, MetaIsTheFirstElementOfHead)
{
    const CspDirectives directives{{"default-src", {"'self'", "velko:"}}, {"style-src", {"'self'", "'unsafe-inline'"}}};
    const QString policy = cspPolicyText(directives);
    EXPECT_EQ(policy, QStringLiteral("default-src 'self' velko:; style-src 'self' 'unsafe-inline'"));

    const QByteArray html =
        "<!doctype html><html lang=\"en\"><HEAD data-x=\"1\">\n<meta charset=\"UTF-8\"><title>x</title></head><body><head></head></body></html>";
    const QByteArray out = injectCspMeta(html, policy);
    const QByteArray meta =
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self' velko:; style-src 'self' 'unsafe-inline'\">";
    EXPECT_TRUE(out.startsWith("<!doctype html><html lang=\"en\"><HEAD data-x=\"1\">" + meta + "\n<meta charset"));
    EXPECT_EQ(out.count("Content-Security-Policy"), 1);
    EXPECT_EQ(injectCspMeta("<p>no head</p>", policy), QByteArray("<p>no head</p>"));
    // A source with markup characters cannot break out of the attribute.
    EXPECT_TRUE(injectCspMeta("<head>", "a\"><script>").contains("content=\"a&quot;&gt;&lt;script&gt;\""));
}

TEST(PreparedAssets, FilesNamedByADocument)
{
    const std::pair<QByteArray, QStringList> rows[] = {
        {"<script type=\"module\" crossorigin src=\"/assets/index-X.js\"></script>"
         "<link rel=\"modulepreload\" href=\"/assets/runtime-Y.js\"><link rel=\"stylesheet\" HREF=\"/assets/index-Z.css\">",
         {"/assets/index-X.js", "/assets/runtime-Y.js", "/assets/index-Z.css"}},
        // Other origins (absolute and protocol-relative), relative paths and repeats are not the app's first files.
        {"<script src=\"https://cdn.example/a.js\"></script><script src=\"//cdn.example/b.js\"></script>"
         "<a href=\"page.html\"></a><link href=\"/icon.svg\"><link rel=\"icon\" href=\"/icon.svg\">",
         {"/icon.svg"}},
        {"<p data-src=\"/not-an-attribute.js\">src=\"/text.js\"</p>", {}},
    };
    for (const auto& [html, files] : rows)
        EXPECT_EQ(filesNamedBy(html), files) << html.toStdString();
}

TEST(PreparedAssets, TheFirstLoadIsServedFinishedAndOnce)
{
    Fixture f;
    const AssetTable table(f.assets);
    PreparedAssets prepared(table, [](AssetReply reply) {
        if (reply.contentType == "text/html")
            reply.body.prepend("<!-- finished -->");
        return reply;
    });
    const auto document = prepared.take("/");
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->contentType, QByteArray("text/html"));
    EXPECT_EQ(document->body, "<!-- finished -->" + f.html);

    const auto entry = prepared.take("/assets/index-AbC123.js");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->contentType, QByteArray("text/javascript"));
    EXPECT_EQ(entry->body, f.js);
    const auto sheet = prepared.take("/empty.css");
    ASSERT_TRUE(sheet.has_value());
    EXPECT_EQ(sheet->body, f.empty);

    // Handed out once: a second load (and any file the document does not name,
    // or the table does not hold) goes to the table.
    for (const char* path :
         {"/", "/index.html", "/assets/index-AbC123.js", "/empty.css", "/assets/rnnoise.wasm", "/missing.svg"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(prepared.take(path).has_value());
    }
}

} // namespace
