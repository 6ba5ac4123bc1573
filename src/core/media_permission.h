#pragma once

#include <QList>
#include <QUrl>

namespace velko {

// The kinds of permission the web view asks the shell about.
enum class PermissionKind {
    Microphone,
    Camera,
    MicrophoneAndCamera,
    ScreenCapture,
    ScreenAndAudioCapture,
    Notifications,
    Geolocation,
    PointerLock,
    Other,
};

enum class PermissionDecision { Grant, Deny };

// Same origin: scheme, host and port all equal (default ports filled in).
bool sameOrigin(const QUrl& a, const QUrl& b);

// Microphone and camera are granted only to a requesting origin equal to one of
// the trusted origins; every other request is denied. The web view has no
// prompt of its own, so an unanswered request would hang: there is no "ask".
PermissionDecision decideMediaPermission(const QUrl& requestingOrigin, PermissionKind kind,
                                         const QList<QUrl>& trustedOrigins);

} // namespace velko
