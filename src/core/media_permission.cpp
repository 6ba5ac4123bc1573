/*
 * Decides which engine permission requests the shell grants by comparing the requesting origin
 * with a list of trusted origins, with default ports filled in for web and WebSocket schemes.
 */
#include "core/media_permission.h"

namespace velko {

namespace {

// Other schemes keep only an explicit port, otherwise -1, so an https URL without a port and one
// with port 443 both come out as 443.
int effectivePort(const QUrl& u)
{
    const QString scheme = u.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
        return u.port(80);
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return u.port(443);
    return u.port(-1);
}

} // namespace

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    if (!a.isValid() || !b.isValid() || a.host().isEmpty())
        return false;
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && effectivePort(a) == effectivePort(b);
}

PermissionDecision decideMediaPermission(const QUrl& requestingOrigin, PermissionKind kind,
                                         const QList<QUrl>& trustedOrigins)
{
    const bool media = kind == PermissionKind::Microphone || kind == PermissionKind::Camera
        || kind == PermissionKind::MicrophoneAndCamera;
    const bool screen = kind == PermissionKind::ScreenCapture || kind == PermissionKind::ScreenAndAudioCapture;
    if (!media && !screen)
        return PermissionDecision::Deny;
    // The first trusted origin that matches decides; an empty list denies every request.
    for (const auto& trusted : trustedOrigins) {
        if (sameOrigin(requestingOrigin, trusted))
            return screen ? PermissionDecision::Ask : PermissionDecision::Grant;
    }
    return PermissionDecision::Deny;
}

} // namespace velko
