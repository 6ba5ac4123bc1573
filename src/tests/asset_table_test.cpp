#include "core/asset_table.h"
#include "core/content_type.h"
#include "core/csp.h"
#include "core/document_links.h"

#include <brotli/encode.h>

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <vector>

// The built-in table's rows, as the page build's generated source defines them.
namespace velko::generated {
extern const EmbeddedAsset kAssets[];
extern const std::size_t kAssetCount;
} // namespace velko::generated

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
    QByteArray html =
        "<!doctype html><html><head><meta charset=\"UTF-8\"><style>html{}</style></head><body></body></html>";
    QByteArray js = QByteArray("export const x = 1;\n").repeated(500);
    QByteArray binary;
    QByteArray empty;
    std::vector<unsigned char> zHtml, zJs, zBin, zEmpty, rawJs;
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
        rawJs.assign(js.begin(), js.end());
        assets = {
            {"/index.html", "text/html", zHtml.data(), zHtml.size(), size_t(html.size())},
            {"/assets/index-AbC123.js", "text/javascript", zJs.data(), zJs.size(), size_t(js.size())},
            {"/assets/rnnoise.wasm", "application/wasm", zBin.data(), zBin.size(), size_t(binary.size())},
            {"/empty.css", "text/css", zEmpty.data(), zEmpty.size(), 0},
            // Recorded size does not match the stream: must not be served.
            {"/broken.js", "text/javascript", zJs.data(), zJs.size(), size_t(js.size()) + 1},
            {"/assets/entry-Raw1.js", "text/javascript", rawJs.data(), rawJs.size(), rawJs.size(), AssetStorage::Raw},
            {"/assets/empty-raw.css", "text/css", rawJs.data(), 0, 0, AssetStorage::Raw},
            // A file stored as it is whose sizes disagree: must not be served.
            {"/broken-raw.js", "text/javascript", rawJs.data(), rawJs.size() - 1, rawJs.size(), AssetStorage::Raw},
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
        {"/assets/entry-Raw1.js", "text/javascript", f.js},
        {"/assets/empty-raw.css", "text/css", f.empty},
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
                             "/../index.html", "/broken.js", "/broken-raw.js"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(table.lookup(path).has_value());
    }
    std::vector<unsigned char> garbage(64, 0xAB);
    EXPECT_FALSE(inflateBrotli(garbage.data(), garbage.size(), 100).has_value());
    EXPECT_STREQ(AssetTable::kNotFound, "asset not found");
}

TEST(AssetTable, FilesStoredAsTheyAreAreServedFromTheTableWithoutACopy)
{
    Fixture f;
    const AssetTable table(f.assets);
    const auto first = table.lookup("/assets/entry-Raw1.js");
    const auto second = table.lookup("/assets/entry-Raw1.js");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->body.constData(), reinterpret_cast<const char*>(f.rawJs.data()));
    EXPECT_EQ(second->body.constData(), first->body.constData());
    // A Brotli stream is inflated into a buffer of its own for every request.
    const auto inflated = table.lookup("/assets/index-AbC123.js");
    ASSERT_TRUE(inflated);
    EXPECT_NE(inflated->body.constData(), table.lookup("/assets/index-AbC123.js")->body.constData());
}

TEST(DocumentLinks, TheDocumentsOwnFilesByPath)
{
    struct Row {
        const char* html;
        std::set<std::string> paths;
    };
    const Row rows[] = {
        {R"(<script type="module" crossorigin src="/assets/index-D1.js"></script>)"
         R"(<link rel="stylesheet" crossorigin href="/assets/index-B2.css">)"
         R"(<link rel="preload" href="/assets/inter-C3.woff2" as="font">)",
         {"/assets/index-D1.js", "/assets/index-B2.css", "/assets/inter-C3.woff2"}},
        // Named twice, or with a query or fragment: one path.
        {R"(<link rel="icon" href="/icon.svg?v=2"><img src="/icon.svg#a"><a href="/icon.svg">)", {"/icon.svg"}},
        // Attributes on their own line.
        {"<script\n\tsrc=\"/a.js\"></script>", {"/a.js"}},
        // Other origins, relative links, the root alone and other attributes are not files of this build.
        {R"(<a href="https://example.test/x.js"></a><img src="//cdn.example.test/y.png">)"
         R"(<img src="z.png"><a href="/"></a><img data-src="/lazy.png"><a xhref="/no.js">)",
         {}},
        // An attribute left open at the end names nothing.
        {R"(<script src="/a.js"></script><script src="/unterminated.js)", {"/a.js"}},
        {"", {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.html);
        EXPECT_EQ(localFilesNamedBy(r.html), r.paths);
    }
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
    EXPECT_TRUE(table.lookup("/icon.svg").has_value());
    EXPECT_TRUE(table.lookup("/logo.svg").has_value());
    EXPECT_FALSE(table.lookup("/no-such-file").has_value());

    // The document and the files it names are served from the executable's own bytes, the same bytes
    // for every request; a file loaded later is inflated for each request.
    const auto named = localFilesNamedBy(index->body.toStdString());
    EXPECT_TRUE(std::any_of(named.begin(), named.end(), [](const std::string& p) { return p.ends_with(".js"); }));
    for (const std::string& path : named) {
        SCOPED_TRACE(path);
        const auto first = table.lookup(QString::fromStdString(path));
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(table.lookup(QString::fromStdString(path))->body.constData(), first->body.constData());
    }
    EXPECT_NE(table.lookup("/email-logo.png")->body.constData(), table.lookup("/email-logo.png")->body.constData());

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

// The engine holds a script's source two bytes a character as soon as one
// character in it is above U+00FF, and compresses and decompresses all of it
// when it parks the source of an idle page; the build escapes every such
// character, so every script it makes is plain ASCII.
TEST(AssetTable, EveryBuiltInScriptIsPlainAscii)
{
    const AssetTable& table = AssetTable::builtIn();
    int scripts = 0;
    for (const EmbeddedAsset& asset : std::span(generated::kAssets, generated::kAssetCount)) {
        const std::string path = asset.path;
        if (!path.ends_with(".js"))
            continue;
        SCOPED_TRACE(path);
        const auto script = table.lookup(QString::fromStdString(path));
        ASSERT_TRUE(script.has_value());
        const QByteArray& body = script->body;
        const auto wide =
            std::find_if(body.begin(), body.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        const qsizetype at = wide - body.begin();
        EXPECT_EQ(at, body.size()) << "a non-ASCII byte in: "
                                   << body.mid(std::max<qsizetype>(0, at - 40), 80).toStdString();
        ++scripts;
    }
    EXPECT_GT(scripts, 10);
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

} // namespace
