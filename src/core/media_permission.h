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

enum class PermissionDecision { Grant, Deny, Ask };

// Same origin: scheme, host and port all equal (default ports filled in).
bool sameOrigin(const QUrl& a, const QUrl& b);

// Microphone and camera are granted only to a requesting origin equal to one of
// the trusted origins. Screen capture from a trusted origin is asked of the
// user first (the shell's own dialog: the web view has no prompt, and a silent
// grant would let any script there send the whole screen). Every other request
// is denied at once; an unanswered request would hang.
PermissionDecision decideMediaPermission(const QUrl& requestingOrigin, PermissionKind kind,
                                         const QList<QUrl>& trustedOrigins);

} // namespace velko
