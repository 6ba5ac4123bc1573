#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <cstdint>

namespace velko {

// Delivers shell events to the page.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emitEvent(const QString& name, const QJsonValue& payload) = 0;
};

// Delivers binary messages to a channel the page opened and passed to a
// command (a Channel argument). Called on the main thread.
class ChannelSink {
public:
    virtual ~ChannelSink() = default;
    virtual void sendToChannel(std::uint32_t channel, const QByteArray& message) = 0;
};

} // namespace velko
