#pragma once

#include "platform/desktop_notes.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace velko::freedesktop {

// The arguments of org.freedesktop.Notifications.Notify for a note, given the
// server's capabilities. The picture travels as `image` (sent as the
// "image-data" hint): no icon files, since fixed names in a shared temporary
// folder are open to anyone on the machine.
struct NotifyCall {
    QString summary;
    QString body;
    QStringList actions; // key, label, key, label, ...
    QVariantMap hints;
    std::optional<QImage> image;
};

NotifyCall notifyCallFor(const Note& note, const QStringList& capabilities, const QString& desktopEntry);

// The activation argument for an ActionInvoked key: "default" is the body
// click ("open"); "read" and "btn:<id>" pass; anything else (an inline reply's
// own key, keys we never offered) gives nothing.
std::optional<QString> argumentForAction(const QString& actionKey);

} // namespace velko::freedesktop
