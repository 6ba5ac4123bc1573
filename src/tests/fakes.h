/*
 * Test doubles for the platform and page-facing interfaces. Each one answers synchronously from
 * public fields a test sets, and records what it was asked in public vectors the test reads back.
 * The credential store keeps entries in a map and can be made to fail every call. The key watcher
 * and the audio fake keep the handlers they were given, so a test can later drive key edges or
 * capture events. The two sinks only record what is sent.
 */
#pragma once

#include "core/event_sink.h"
#include "platform/app_audio.h"
#include "platform/credential_store.h"
#include "platform/idle_clock.h"
#include "platform/key_watcher.h"

#include <QJsonValue>
#include <QMap>
#include <QString>

#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace velko::testing {

// Answers at once; records every call.
class FakeCredentialStore final : public CredentialStore {
public:
    void read(const QString& key, CredentialCallback done) override
    {
        // Logged before the failure check, so calls lists every attempt, including ones failWith
        // makes fail.
        calls.push_back("read " + key);
        // A set failWith wins over the map: the failure is reported whatever entries holds.
        if (failWith)
            return done(CredentialOutcome::failed(*failWith));
        if (!entries.contains(key))
            return done(CredentialOutcome::notFound());
        done(CredentialOutcome::found(entries.value(key)));
    }
    void write(const QString& key, const QString& value, CredentialCallback done) override
    {
        calls.push_back("write " + key);
        if (failWith)
            return done(CredentialOutcome::failed(*failWith));
        entries.insert(key, value);
        done(CredentialOutcome::done());
    }
    void remove(const QString& key, CredentialCallback done) override
    {
        calls.push_back("remove " + key);
        if (failWith)
            return done(CredentialOutcome::failed(*failWith));
        // QMap::remove returns how many entries it removed, so an absent key is reported as
        // notFound rather than done.
        if (entries.remove(key) == 0)
            return done(CredentialOutcome::notFound());
        done(CredentialOutcome::done());
    }

    QMap<QString, QString> entries;
    std::vector<QString> calls;
    std::optional<QString> failWith;
};

// A key watcher the test drives: `press` and `release` act as the desktop's
// edges while it listens.
class FakeKeyWatcher final : public KeyWatcher {
public:
    bool available() override { return isAvailable; }
    // Each attempt is counted and its handler kept even when unavailable. It only starts listening
    // and returns true when isAvailable is set.
    bool start(RawKeyHandler onKey, bool withButtons) override
    {
        ++starts;
        buttons = withButtons;
        handler = std::move(onKey);
        on = isAvailable;
        return isAvailable;
    }
    void stop() override { on = false; }
    bool listening() const override { return on; }

    // Delivers an edge only while listening with a handler, so edges sent after stop or after a
    // failed start are dropped.
    void edge(std::uint32_t vk, bool press) const
    {
        if (on && handler)
            handler(vk, press);
    }

    bool isAvailable = true;
    bool on = false;
    bool buttons = false; // the last start asked for mouse buttons
    int starts = 0;
    RawKeyHandler handler;
};

class FakeIdleClock final : public IdleClock {
public:
    std::variant<std::uint32_t, QString> idleSeconds() override
    {
        ++calls;
        return answer;
    }
    // Either a number of seconds or an error text; it defaults to zero seconds.
    std::variant<std::uint32_t, QString> answer = std::uint32_t{0};
    int calls = 0;
};

// Application sound the test drives: each capture's handlers are kept, so a
// test starts it, fails it or feeds it blocks; `alive` tells which captures
// have not been stopped.
class FakeAppAudio final : public AppAudio {
public:
    struct Capture {
        CapturesProcess wanted;
        PcmBlockHandler onBlock;
        CaptureStartedHandler onStarted;
        CaptureEndedHandler onEnded;
        // Shared with the Handle returned for this capture. It is held through a shared pointer so
        // the flag outlives reallocation of captures, and the handle's destructor can still clear
        // it.
        std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    };
    class Handle final : public AudioCapture {
    public:
        explicit Handle(std::shared_ptr<bool> alive) : m_alive(std::move(alive)) { }
        ~Handle() override { *m_alive = false; }

    private:
        std::shared_ptr<bool> m_alive;
    };

    std::variant<std::vector<AudioSession>, QString> sessions() override { return listing; }
    std::unique_ptr<AudioCapture> capture(CapturesProcess wanted, PcmBlockHandler onBlock,
                                          CaptureStartedHandler onStarted, CaptureEndedHandler onEnded) override
    {
        captures.push_back({std::move(wanted), std::move(onBlock), std::move(onStarted), std::move(onEnded)});
        // back() is read after push_back, so the handle gets the flag of the capture just added.
        return std::make_unique<Handle>(captures.back().alive);
    }

    // Defaults to an empty session list; a test may set an error text instead.
    std::variant<std::vector<AudioSession>, QString> listing = std::vector<AudioSession>{};
    std::vector<Capture> captures;
};

// Records what reaches the page's channels.
class FakeChannelSink final : public ChannelSink {
public:
    void sendToChannel(std::uint32_t channel, const QByteArray& message) override
    {
        sent.emplace_back(channel, message);
    }
    std::vector<std::pair<std::uint32_t, QByteArray>> sent;
};

// Records the events sent to the page, in order.
class FakeEventSink final : public EventSink {
public:
    void emitEvent(const QString& name, const QJsonValue& payload) override { events.emplace_back(name, payload); }
    std::vector<std::pair<QString, QJsonValue>> events;
};

} // namespace velko::testing
