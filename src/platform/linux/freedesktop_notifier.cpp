// Desktop notifications through org.freedesktop.Notifications and the unread
// count through com.canonical.Unity.LauncherEntry, both on the session bus.
// Every call is asynchronous and answered on the main thread.
#include "platform/desktop_notes.h"
#include "platform/linux/freedesktop_note.h"
#include "platform/linux/notification_signals.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QObject>
#include <QSet>

#include <chrono>
#include <cstdio>

namespace velko::freedesktop {

// The "image-data" hint: (iiibiiay) width, height, row stride, alpha, bits per
// sample, channels, pixels.
struct ImageData {
    QImage image;
};

} // namespace velko::freedesktop

Q_DECLARE_METATYPE(velko::freedesktop::ImageData)

namespace velko {

namespace freedesktop {

QDBusArgument& operator<<(QDBusArgument& arg, const ImageData& data)
{
    const QImage& img = data.image;
    arg.beginStructure();
    arg << img.width() << img.height() << static_cast<int>(img.bytesPerLine()) << true << 8 << 4
        << QByteArray(reinterpret_cast<const char*>(img.constBits()), static_cast<qsizetype>(img.sizeInBytes()));
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, ImageData&)
{
    return arg; // never read back
}

} // namespace freedesktop

using freedesktop::ImageData;

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// A notification server that restarts (a desktop shell reloaded, a daemon
// brought back by its service manager) is away for seconds; notes that failed
// meanwhile are shown when it is back, the newest few of them.
constexpr std::size_t kHeldAtMost = 3;
constexpr std::chrono::seconds kHeldFor{30};

// The failures that mean nobody owns the server's name any more: what a
// server that comes back can still show.
bool serverGone(QDBusError::ErrorType type)
{
    switch (type) {
    case QDBusError::ServiceUnknown: // no owner, and none to start
    case QDBusError::NoReply:        // the owner left without answering
    case QDBusError::Disconnected:
    case QDBusError::NoServer:
        return true;
    default:
        return false;
    }
}

void reportFailure(const QString& error)
{
    std::fprintf(stderr, "notification failed: %s\n", qPrintable(error));
    std::fflush(stderr);
}

class FreedesktopNotifier final : public QObject, public DesktopNotifier {
public:
    FreedesktopNotifier(QString appName, QString desktopEntry, NoteActivationHandler onActivated)
        : m_bus(QDBusConnection::sessionBus()), m_appName(std::move(appName)), m_desktopEntry(std::move(desktopEntry)),
          m_onActivated(std::move(onActivated)), m_watcher(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange)
    {
        qDBusRegisterMetaType<ImageData>();
        // Connected with the service name: the bus library delivers only
        // signals sent by the service's current owner.
        m_signals.onActionInvoked = [this](uint id, const QString& key) { onActionInvoked(id, key); };
        m_signals.onReplied = [this](uint id, const QString& text) { onReplied(id, text); };
        m_signals.onClosed = [this](uint id) { onClosed(id); };
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), &m_signals,
                      SLOT(actionInvoked(uint, QString)));
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationReplied"), &m_signals,
                      SLOT(replied(uint, QString)));
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), &m_signals,
                      SLOT(closed(uint, uint)));
        // A new server knows nothing of the old one's notifications and may
        // offer other capabilities.
        connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& newOwner) {
                    m_capabilities.reset();
                    m_ids.clear();
                    m_tags.clear();
                    if (newOwner.isEmpty())
                        return;
                    askCapabilities(Ask::Ahead);
                    for (const Note& note : m_held.takeFresh(HeldNotes::Clock::now()))
                        show(note);
                });
        askCapabilities(Ask::Ahead);
    }

    void show(const Note& note) override
    {
        m_held.drop(note.tag); // this one is newer
        if (m_inFlight.contains(note.tag)) {
            m_waiting.insert(note.tag, note); // sent once the id of the one in flight is known
            return;
        }
        m_inFlight.insert(note.tag);
        withCapabilities([this, note](QDBusError::ErrorType error) {
            if (error != QDBusError::NoError) {
                holdIfServerGone(note, error);
                finish(note.tag);
                return;
            }
            send(note);
        });
    }

    void clear(const QString& tag) override
    {
        m_held.drop(tag);
        m_waiting.remove(tag);
        if (m_inFlight.contains(tag)) {
            m_closeWhenShown.insert(tag);
            return;
        }
        closeTag(tag);
    }

    void clearAll() override
    {
        m_held = HeldNotes(kHeldAtMost, kHeldFor);
        QSet<QString> tags(m_inFlight);
        for (auto it = m_ids.keyBegin(); it != m_ids.keyEnd(); ++it)
            tags.insert(*it);
        for (auto it = m_waiting.keyBegin(); it != m_waiting.keyEnd(); ++it)
            tags.insert(*it);
        for (const QString& tag : tags)
            clear(tag);
    }

    std::size_t liveCount() const override { return static_cast<std::size_t>(m_ids.size() + m_inFlight.size()); }

private:
    void onActionInvoked(uint id, const QString& key)
    {
        const auto tag = m_tags.constFind(id);
        if (tag == m_tags.cend())
            return;
        if (const auto argument = freedesktop::argumentForAction(key))
            m_onActivated(*tag, *argument, std::nullopt);
    }

    void onReplied(uint id, const QString& text)
    {
        const auto tag = m_tags.constFind(id);
        if (tag != m_tags.cend())
            m_onActivated(*tag, QStringLiteral("reply"), text);
    }

    void onClosed(uint id)
    {
        const auto tag = m_tags.constFind(id);
        if (tag == m_tags.cend())
            return;
        m_ids.remove(*tag);
        m_tags.erase(tag);
    }

private:
    // Ahead: at start and when a server appears, so the first notification
    // does not wait for this round trip; it neither starts a server nor reports
    // a missing one. ForNote: a notification waits; the bus may start the server.
    enum class Ask { Ahead, ForNote };

    // `then` gets NoError once the capabilities are known, else the failure.
    void withCapabilities(std::function<void(QDBusError::ErrorType)> then)
    {
        if (m_capabilities)
            return then(QDBusError::NoError);
        m_capabilityWaiters.push_back(std::move(then));
        if (!m_asking)
            askCapabilities(Ask::ForNote);
    }

    void askCapabilities(Ask ask)
    {
        if (m_asking)
            return;
        m_asking = true;
        auto message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
        message.setAutoStartService(ask == Ask::ForNote);
        auto* watch = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
        connect(watch, &QDBusPendingCallWatcher::finished, this, [this, watch, ask] {
            watch->deleteLater();
            m_asking = false;
            QDBusPendingReply<QStringList> reply = *watch;
            const bool ok = !reply.isError();
            if (ok) {
                m_capabilities = reply.value();
                m_serverSeen = true;
            } else if (m_capabilityWaiters.empty()) {
                return; // asked ahead, and nobody waits: the next notification asks again
            } else if (ask == Ask::Ahead) {
                askCapabilities(Ask::ForNote); // a notification came meanwhile: ask as it would have
                return;
            } else {
                reportFailure(reply.error().message());
            }
            const QDBusError::ErrorType error = ok ? QDBusError::NoError : reply.error().type();
            auto waiters = std::move(m_capabilityWaiters);
            m_capabilityWaiters.clear();
            for (auto& waiter : waiters)
                waiter(error);
        });
    }

    void send(const Note& note)
    {
        const freedesktop::NotifyCall call = freedesktop::notifyCallFor(note, *m_capabilities, m_desktopEntry);
        QVariantMap hints = call.hints;
        if (call.image)
            hints.insert(QStringLiteral("image-data"), QVariant::fromValue(ImageData{*call.image}));
        auto message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        message << m_appName << m_ids.value(note.tag, 0u) << QString() << call.summary << call.body << call.actions
                << hints << -1;
        auto* watch = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
        connect(watch, &QDBusPendingCallWatcher::finished, this, [this, watch, note] {
            watch->deleteLater();
            const QString& tag = note.tag;
            QDBusPendingReply<uint> reply = *watch;
            if (reply.isError()) {
                reportFailure(reply.error().message());
                holdIfServerGone(note, reply.error().type());
            } else {
                const uint id = reply.value();
                const uint old = m_ids.value(tag, 0u);
                if (old != 0 && old != id)
                    m_tags.remove(old);
                m_ids.insert(tag, id);
                m_tags.insert(id, tag);
            }
            finish(tag);
        });
    }

    // Only once a server has been there in this run: with none at all, the
    // desktop has no notifications, and notes are dropped as they come.
    void holdIfServerGone(const Note& note, QDBusError::ErrorType error)
    {
        // Withdrawn by the page while it was on its way: not to come back.
        if (m_closeWhenShown.contains(note.tag))
            return;
        if (m_serverSeen && serverGone(error))
            m_held.hold(note, HeldNotes::Clock::now());
    }

    // The Notify of `tag` has been answered: send what came in meanwhile.
    void finish(const QString& tag)
    {
        m_inFlight.remove(tag);
        if (m_closeWhenShown.remove(tag)) {
            closeTag(tag);
            return;
        }
        if (m_waiting.contains(tag))
            show(m_waiting.take(tag));
    }

    void closeTag(const QString& tag)
    {
        const uint id = m_ids.take(tag);
        if (id == 0)
            return;
        m_tags.remove(id);
        auto message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
        message << id;
        m_bus.asyncCall(message); // a notification already gone is no error worth telling
    }

    QDBusConnection m_bus;
    freedesktop::NotificationSignals m_signals;
    QString m_appName;
    QString m_desktopEntry;
    NoteActivationHandler m_onActivated;
    QDBusServiceWatcher m_watcher;
    std::optional<QStringList> m_capabilities;
    std::vector<std::function<void(QDBusError::ErrorType)>> m_capabilityWaiters;
    bool m_asking = false;
    bool m_serverSeen = false; // a server answered once in this run
    HeldNotes m_held{kHeldAtMost, kHeldFor};
    QHash<QString, uint> m_ids; // tag → live notification
    QHash<uint, QString> m_tags;
    QSet<QString> m_inFlight;
    QHash<QString, Note> m_waiting;
    QSet<QString> m_closeWhenShown;
};

class UnityLauncherBadge final : public LauncherBadge {
public:
    explicit UnityLauncherBadge(const QString& desktopEntry)
        : m_appUri(QStringLiteral("application://%1.desktop").arg(desktopEntry)),
          m_path(QStringLiteral("/%1/LauncherEntry")
                     .arg(QString(desktopEntry).replace(QLatin1Char('.'), QLatin1Char('/'))))
    {
    }

    void setCount(std::uint32_t count) override
    {
        auto signal = QDBusMessage::createSignal(m_path, QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                 QStringLiteral("Update"));
        signal << m_appUri
               << QVariantMap{{QStringLiteral("count"), QVariant::fromValue(static_cast<qint64>(count))},
                              {QStringLiteral("count-visible"), count > 0}};
        QDBusConnection::sessionBus().send(signal);
    }

private:
    QString m_appUri;
    QString m_path;
};

} // namespace

} // namespace velko

namespace velko::platform {

std::unique_ptr<DesktopNotifier> makeDesktopNotifier(const QString& appName, const QString& desktopEntry,
                                                     NoteActivationHandler onActivated)
{
    return std::make_unique<FreedesktopNotifier>(appName, desktopEntry, std::move(onActivated));
}

std::unique_ptr<LauncherBadge> makeLauncherBadge(const QString& desktopEntry)
{
    return std::make_unique<UnityLauncherBadge>(desktopEntry);
}

} // namespace velko::platform
