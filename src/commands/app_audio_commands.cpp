#include "commands/app_audio_commands.h"

#include "commands/audio_apps.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

namespace velko {

namespace {

// How long a start may wait for its capture before it gives up and stops it.
constexpr int kStartTimeoutMs = 5000;

// The one capture there is, and the start still waiting for it.
struct CaptureState {
    std::unique_ptr<AudioCapture> running;
    std::uint64_t generation = 0; // of the newest start or stop
    Responder pendingStart;

    // Stops the capture (waiting at most one poll of its thread) and answers a
    // start still waiting with `why`.
    void stop(const QString& why)
    {
        ++generation;
        running.reset();
        if (auto respond = std::exchange(pendingStart, nullptr))
            respond(CommandResult::failure(why));
    }
};

void onMainThread(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

// Which processes' sound a start takes: `pid` and its descendants, or all but
// this program's own tree. Asked again for every new stream, so children
// started later join, with the process table of that moment.
CapturesProcess capturedProcesses(std::uint32_t pid, bool exclude)
{
    if (exclude) {
        return [](std::uint32_t streamPid) {
            return !processTree(platform::processParents(), platform::ownProcessId()).count(streamPid);
        };
    }
    return [pid](std::uint32_t streamPid) {
        return streamPid != 0 && processTree(platform::processParents(), pid).count(streamPid) != 0;
    };
}

QJsonArray appsJson(const std::vector<AudioApp>& apps)
{
    QJsonArray out;
    for (const auto& a : apps) {
        out.append(QJsonObject{{QStringLiteral("pid"), static_cast<double>(a.pid)},
                               {QStringLiteral("name"), a.name},
                               {QStringLiteral("active"), a.active}});
    }
    return out;
}

} // namespace

void addAppAudioCommands(CommandDispatcher& commands, const CommandServices& services)
{
    const std::shared_ptr<AppAudio> audio = services.appAudio;
    if (!audio)
        return;
    ChannelSink* channels = services.channels;
    QPointer<QObject> channelsObject = dynamic_cast<QObject*>(channels);
    const bool tracked = !channelsObject.isNull();
    EventSink* events = services.events;
    QPointer<QObject> eventsObject = dynamic_cast<QObject*>(events);
    const bool eventsTracked = !eventsObject.isNull();
    auto state = std::make_shared<CaptureState>();

    commands.addTask(QStringLiteral("app_audio_list"), {}, [audio](const DecodedArgs&, const Responder& respond) {
        auto sessions = audio->sessions();
        if (auto* error = std::get_if<QString>(&sessions))
            return respond(CommandResult::failure(*error));
        auto& found = std::get<std::vector<AudioSession>>(sessions);
        for (auto& s : found)
            s.name = audioAppName(s.name);
        const auto own = processTree(platform::processParents(), platform::ownProcessId());
        respond(CommandResult::success(appsJson(audioApps(found, own))));
    });

    commands.add(QStringLiteral("app_audio_start"),
                 {{QStringLiteral("pid"), ArgType::U32},
                  {QStringLiteral("exclude"), ArgType::Bool},
                  {QStringLiteral("onData"), ArgType::Channel}},
                 [audio, channels, channelsObject, tracked, events, eventsObject, eventsTracked,
                  state](const DecodedArgs& args, const Responder& respond) {
                     state->stop(captureStoppedText());
                     const std::uint64_t generation = state->generation;
                     const std::uint32_t channel = args.channel(QStringLiteral("onData"));
                     const std::weak_ptr<CaptureState> weak = state;
                     // Blocks of a capture that has since been stopped are dropped.
                     auto onBlock = [weak, generation, channels, channelsObject, tracked,
                                     channel](const QByteArray& block) {
                         onMainThread([weak, generation, channels, channelsObject, tracked, channel, block] {
                             const auto s = weak.lock();
                             if (!s || s->generation != generation || !channels || (tracked && channelsObject.isNull()))
                                 return;
                             channels->sendToChannel(channel, block);
                         });
                     };
                     auto onStarted = [weak, generation](const std::optional<QString>& error) {
                         onMainThread([weak, generation, error] {
                             const auto s = weak.lock();
                             if (!s || s->generation != generation)
                                 return;
                             auto waiting = std::exchange(s->pendingStart, nullptr);
                             if (error) {
                                 ++s->generation;
                                 s->running.reset();
                             }
                             if (waiting)
                                 waiting(error ? CommandResult::failure(*error) : CommandResult::success());
                         });
                     };
                     // A running capture the sound server ended: it is let go,
                     // and the page hears why, so it neither waits for sound
                     // nor believes it is still shared; a new start may follow.
                     auto onEnded = [weak, generation, events, eventsObject, eventsTracked](const QString& error) {
                         onMainThread([weak, generation, events, eventsObject, eventsTracked, error] {
                             const auto s = weak.lock();
                             if (!s || s->generation != generation)
                                 return;
                             s->stop(error);
                             if (events && !(eventsTracked && eventsObject.isNull()))
                                 events->emitEvent(QStringLiteral("app-audio-ended"), error);
                         });
                     };
                     state->pendingStart = respond;
                     state->running = audio->capture(
                         capturedProcesses(args.u32(QStringLiteral("pid")), args.boolean(QStringLiteral("exclude"))),
                         std::move(onBlock), std::move(onStarted), std::move(onEnded));
                     // The window is not held meanwhile: the answer comes when
                     // the capture tells, or after the time-out, which stops it.
                     QTimer::singleShot(kStartTimeoutMs, QCoreApplication::instance(), [weak, generation] {
                         const auto s = weak.lock();
                         if (s && s->generation == generation && s->pendingStart)
                             s->stop(captureDidNotStartText());
                     });
                 });

    commands.add(QStringLiteral("app_audio_stop"), {}, [state](const DecodedArgs&, const Responder& respond) {
        state->stop(captureStoppedText());
        respond(CommandResult::success());
    });

    if (services.whenPageGone)
        services.whenPageGone([state] { state->stop(captureStoppedText()); });
}

} // namespace velko
