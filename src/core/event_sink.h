#pragma once

#include <QJsonValue>
#include <QString>

namespace velko {

// Delivers shell events to the page.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emitEvent(const QString& name, const QJsonValue& payload) = 0;
};

} // namespace velko
