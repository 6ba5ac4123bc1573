/*
 * Tests that the built-in application configuration carries the expected identity, window, page
 * address, content security policy, permission list and updater settings, and that parseAppConfig
 * rejects malformed documents with a runtime_error. The first test reads one AppConfig from
 * build_app_context and checks each section in turn, and the second feeds bad JSON texts to the
 * parser.
 */
#include "core/app_config.h"
#include "core/csp.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace velko;

namespace {

TEST(AppConfig, BuiltInConfigurationIsComplete)
{
    const AppConfig c = build_app_context();
    EXPECT_EQ(c.identity.productName, QStringLiteral("Velko"));
    EXPECT_EQ(c.identity.version, QStringLiteral("0.19.2"));
    EXPECT_EQ(c.identity.identifier, QStringLiteral("dev.quenlark.app"));
    EXPECT_EQ(c.identity.description, QStringLiteral("Velko desktop client"));

    EXPECT_EQ(c.window.label, QStringLiteral("main"));
    EXPECT_EQ(c.window.title, QStringLiteral("Velko"));
    EXPECT_EQ(c.window.size, QSize(1280, 800));
    EXPECT_EQ(c.window.minimumSize, QSize(940, 560));
    EXPECT_FALSE(c.window.decorations);
    EXPECT_FALSE(c.window.dragDropEnabled);
    EXPECT_EQ(c.window.background, QColor(0x0B, 0x0C, 0x0F));
    EXPECT_EQ(c.pageUrl(), QUrl("velko://app/index.html"));
    EXPECT_EQ(c.appOrigin(), QUrl("velko://app"));

    EXPECT_EQ(c.csp.size(), 8u);
    const QString policy = cspPolicyText(c.csp);
    EXPECT_TRUE(policy.contains(
        "frame-src https://www.youtube-nocookie.com https://www.youtube.com https://w.soundcloud.com;"));
    EXPECT_TRUE(policy.contains("script-src 'self' velko: 'wasm-unsafe-eval';"));
    // The token is matched with its quotes, so the 'wasm-unsafe-eval' allowed above does not trip
    // this check, because there the opening quote comes before "wasm-".
    EXPECT_FALSE(policy.contains("'unsafe-eval'"));

    EXPECT_EQ(c.acl.allowed.size(), 119);
    for (const char* name : {"window:start_dragging", "window:internal_toggle_maximize", "window:set_fullscreen",
                             "event:emit", "opener:open_url", "window-state:save_window_state"})
        EXPECT_TRUE(c.acl.allows(name)) << name;
    // "Window:minimize" differs from an allowed-style name only by its capital letter, so this
    // expects name matching to be case-sensitive.
    for (const char* name :
         {"updater:check", "opener:reveal_item_in_dir", "shell:execute", "window:set_size", "Window:minimize"})
        EXPECT_FALSE(c.acl.allows(name)) << name;
    EXPECT_EQ(c.acl.openerAllowedUrls, QStringList({"http://*", "https://*"}));

    EXPECT_TRUE(c.updater.endpoints.isEmpty());
    EXPECT_EQ(c.updater.pubkey.size(), 152);
    // Only the first 38 decoded bytes are compared, which is exactly the length of the expected
    // header text.
    EXPECT_EQ(QByteArray::fromBase64(c.updater.pubkey.toLatin1()).left(38),
              QByteArray("untrusted comment: minisign public key"));
    EXPECT_EQ(c.updater.installMode, QStringLiteral("passive"));
}

TEST(AppConfig, MalformedDocumentsNameTheProblem)
{
    // Covers an empty text, a JSON array instead of an object, an empty identity object and a
    // number where identity should be an object.
    const char* docs[] = {"", "[]", R"({"identity":{}})", "{\"identity\": 5}"};
    for (const char* d : docs) {
        SCOPED_TRACE(d);
        EXPECT_THROW(parseAppConfig(d), std::runtime_error);
    }
    // A try/catch is used instead of EXPECT_THROW so the message itself can be compared;
    // description is the only identity field left out, so the error must name it.
    try {
        parseAppConfig(R"({"identity":{"productName":"Velko","version":"1","identifier":"x"}})");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "configuration: `description` must be a non-empty string");
    }
}

} // namespace
