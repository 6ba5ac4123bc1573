/*
 * Table-driven checks for decideMediaPermission and sameOrigin. Each row pairs an origin, a
 * permission kind and an origin list with the expected Grant, Deny or Ask. Microphone and camera
 * are granted only to an origin that exactly matches the list. Screen capture gives Ask for such
 * an origin. Other kinds are denied, and so are lookalike hosts, other ports or schemes, and an
 * empty URL.
 */
#include "core/media_permission.h"

#include <gtest/gtest.h>

using namespace velko;

namespace {

TEST(MediaPermission, OnlyTheAppOriginsGetMicrophoneAndCameraAndAreAskedForTheScreen)
{
    // The two lists stand for a shipped build and a dev build. The dev list adds the local dev
    // server, so the same origin can be denied with one list and allowed with the other.
    const QList<QUrl> shipped{QUrl("velko://app")};
    const QList<QUrl> dev{QUrl("velko://app"), QUrl("http://127.0.0.1:5173")};
    struct Row {
        const char* origin;
        PermissionKind kind;
        const QList<QUrl>* trusted;
        PermissionDecision expected;
    };
    const auto G = PermissionDecision::Grant;
    const auto D = PermissionDecision::Deny;
    const auto A = PermissionDecision::Ask;
    const Row rows[] = {
        {"velko://app", PermissionKind::Microphone, &shipped, G},
        {"velko://app/", PermissionKind::Camera, &shipped, G},
        {"velko://APP", PermissionKind::MicrophoneAndCamera, &shipped, G},
        {"velko://app.evil", PermissionKind::Microphone, &shipped, D},
        {"velko://apps", PermissionKind::Microphone, &shipped, D},
        {"velko://app:8080", PermissionKind::Microphone, &shipped, D},
        {"velkox://app", PermissionKind::Microphone, &shipped, D},
        {"http://app", PermissionKind::Microphone, &shipped, D},
        {"https://www.youtube-nocookie.com", PermissionKind::Microphone, &shipped, D}, // an embedded player frame
        {"https://w.soundcloud.com", PermissionKind::Camera, &shipped, D},
        {"velko://app", PermissionKind::Notifications, &shipped, D},
        {"velko://app", PermissionKind::Geolocation, &shipped, D},
        {"velko://app", PermissionKind::ScreenCapture, &shipped, A},
        {"velko://app", PermissionKind::ScreenAndAudioCapture, &shipped, A},
        {"velko://app.evil", PermissionKind::ScreenCapture, &shipped, D},
        {"velko://app:8080", PermissionKind::ScreenCapture, &shipped, D},
        {"https://www.youtube-nocookie.com", PermissionKind::ScreenCapture, &shipped, D}, // an embedded player frame
        {"https://w.soundcloud.com", PermissionKind::ScreenAndAudioCapture, &shipped, D},
        {"http://127.0.0.1:5173", PermissionKind::ScreenCapture, &shipped, D},
        {"http://127.0.0.1:5173", PermissionKind::ScreenCapture, &dev, A},
        {"http://127.0.0.1:5173", PermissionKind::Microphone, &shipped, D}, // dev server only in dev builds
        {"http://127.0.0.1:5173", PermissionKind::Microphone, &dev, G},
        {"http://127.0.0.1:5174", PermissionKind::Microphone, &dev, D},
        {"http://127.0.0.1", PermissionKind::Microphone, &dev, D},
        {"https://127.0.0.1:5173", PermissionKind::Microphone, &dev, D},
        {"http://127.0.0.1:5173.evil.example", PermissionKind::Microphone, &dev, D},
        {"", PermissionKind::Microphone, &dev, D},
    };
    for (const auto& r : rows) {
        // All rows run inside one test, so the trace labels a failing expectation with its row's
        // origin.
        SCOPED_TRACE(r.origin);
        EXPECT_EQ(decideMediaPermission(QUrl(r.origin), r.kind, *r.trusted), r.expected);
    }
}

TEST(MediaPermission, DefaultPortsCompareEqual)
{
    // An explicit default port (443 for https, 80 for http) equals a URL with no port. Port 443 on
    // http still differs from https because the schemes differ.
    EXPECT_TRUE(sameOrigin(QUrl("https://a.example"), QUrl("https://a.example:443")));
    EXPECT_TRUE(sameOrigin(QUrl("http://a.example:80/x"), QUrl("http://a.example")));
    EXPECT_FALSE(sameOrigin(QUrl("http://a.example:443"), QUrl("https://a.example")));
}

} // namespace
