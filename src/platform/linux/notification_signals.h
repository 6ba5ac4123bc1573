#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace velko::freedesktop {

// Receives the notification server's signals: the bus library connects
// signals to named slots only, so the notifier's handlers sit behind these.
class NotificationSignals final : public QObject {
    Q_OBJECT
public:
    std::function<void(uint, const QString&)> onActionInvoked;
    std::function<void(uint, const QString&)> onReplied;
    std::function<void(uint)> onClosed;

public slots:
    void actionInvoked(uint id, const QString& key)
    {
        if (onActionInvoked)
            onActionInvoked(id, key);
    }
    void replied(uint id, const QString& text)
    {
        if (onReplied)
            onReplied(id, text);
    }
    void closed(uint id, uint /*reason*/)
    {
        if (onClosed)
            onClosed(id);
    }
};

} // namespace velko::freedesktop
