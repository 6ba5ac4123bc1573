#include "platform/app_audio.h"
#include "platform/pcm_batch.h"
#include "platform/pcm_mixer.h"

#include <pulse/pulseaudio.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <utility>

namespace velko {

namespace {

using Clock = std::chrono::steady_clock;

// How long the sound server gets to let us in and answer the first question.
constexpr auto kServerTimeout = std::chrono::seconds(4);
// How long one wait for the server lasts: a stop is noticed within it.
constexpr int kPollMs = 40;
// After sound arrives the capture sleeps this long before reading again, so
// the server's small pieces (a few milliseconds each when another program
// plays with low latency) are read in one wake instead of one wake apiece.
constexpr auto kGatherTime = std::chrono::milliseconds(10);

const pa_sample_spec kSpec{PA_SAMPLE_S16LE, 48000, 2};

QString serverError(pa_context* context)
{
    return QString::fromUtf8(pa_strerror(pa_context_errno(context)));
}

std::uint32_t processIdOf(const pa_proplist* props)
{
    const char* text = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID);
    if (!text)
        return 0;
    bool ok = false;
    const uint value = QByteArray(text).toUInt(&ok);
    return ok ? value : 0;
}

// The executable's file name, as the system names it, else as the stream says.
QString programName(std::uint32_t pid, const pa_proplist* props)
{
    if (pid != 0) {
        char path[1024];
        const QByteArray link = QByteArrayLiteral("/proc/") + QByteArray::number(pid) + "/exe";
        const ssize_t n = ::readlink(link.constData(), path, sizeof path - 1);
        if (n > 0) {
            const QString full = QString::fromLocal8Bit(path, static_cast<qsizetype>(n));
            // A replaced executable reads "<path> (deleted)".
            QString file = full.section(QLatin1Char('/'), -1).remove(QStringLiteral(" (deleted)"));
            if (!file.isEmpty())
                return file;
        }
    }
    const char* binary = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_BINARY);
    return binary ? QString::fromUtf8(binary) : QString();
}

// One connection to the sound server, driven by its own loop on the calling
// thread; every wait gives way to `stop` and to a deadline.
class Connection {
public:
    explicit Connection(const std::atomic<bool>* stop) : m_stop(stop)
    {
        m_loop = pa_mainloop_new();
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Velko");
        m_context = pa_context_new_with_proplist(pa_mainloop_get_api(m_loop), "Velko", props);
        pa_proplist_free(props);
    }
    ~Connection()
    {
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        pa_mainloop_free(m_loop);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    pa_context* context() const { return m_context; }
    bool stopped() const { return m_stop && m_stop->load(); }

    // Connects; the reason when the server refuses, fails or stays silent.
    std::optional<QString> open(Clock::time_point deadline)
    {
        if (!m_context)
            return QStringLiteral("no sound server connection");
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return serverError(m_context);
        while (true) {
            const auto state = pa_context_get_state(m_context);
            if (state == PA_CONTEXT_READY)
                return std::nullopt;
            if (!PA_CONTEXT_IS_GOOD(state))
                return serverError(m_context);
            if (stopped() || Clock::now() >= deadline)
                return soundServerSilentText();
            iterate();
        }
    }

    // Waits for an operation (taking it over); false when it did not finish in time.
    bool finish(pa_operation* op, Clock::time_point deadline)
    {
        if (!op)
            return false;
        bool done = false;
        while (true) {
            if (pa_operation_get_state(op) != PA_OPERATION_RUNNING) {
                done = true;
                break;
            }
            if (stopped() || Clock::now() >= deadline || !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
                break;
            iterate();
        }
        pa_operation_unref(op);
        return done;
    }

    // Waits at most `timeoutMs` for the server, then handles what came.
    void iterate(int timeoutMs = kPollMs)
    {
        if (pa_mainloop_prepare(m_loop, timeoutMs * 1000) < 0)
            return;
        if (pa_mainloop_poll(m_loop) < 0)
            return;
        pa_mainloop_dispatch(m_loop);
    }

    // Handles everything already waiting, without blocking.
    void drain()
    {
        while (pa_mainloop_iterate(m_loop, 0, nullptr) > 0) { }
    }

private:
    const std::atomic<bool>* m_stop;
    pa_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
};

// The reason a listing or start failed: the server's own error when the
// connection broke, else its silence.
QString failureOf(Connection& c)
{
    return PA_CONTEXT_IS_GOOD(pa_context_get_state(c.context())) ? soundServerSilentText() : serverError(c.context());
}

// Follows the server's streams and records the wanted ones, each through the
// monitor of its own stream, into one mixer.
class PulseCapture final : public AudioCapture {
public:
    PulseCapture(CapturesProcess wanted, PcmBlockHandler onBlock, CaptureStartedHandler onStarted,
                 CaptureEndedHandler onEnded)
        : m_wanted(std::move(wanted)), m_onBlocks(std::move(onBlock)),
          m_mixer([this](const QByteArray& block) { m_batch.add(block, Clock::now()); }),
          m_onStarted(std::move(onStarted)), m_onEnded(std::move(onEnded))
    {
        m_thread = std::thread([this] { run(); });
    }
    ~PulseCapture() override
    {
        m_stop = true;
        m_thread.join();
    }
    PulseCapture(const PulseCapture&) = delete;
    PulseCapture& operator=(const PulseCapture&) = delete;

private:
    struct Recording {
        pa_stream* stream = nullptr;
        bool ended = false;
    };

    void run()
    {
        pthread_setname_np(pthread_self(), "app-audio");
        Connection c(&m_stop);
        m_connection = &c;
        const auto deadline = Clock::now() + kServerTimeout;
        if (auto error = c.open(deadline)) {
            m_onStarted(error);
            return finish();
        }
        pa_context_set_subscribe_callback(c.context(), &PulseCapture::onServerEvent, this);
        const bool subscribed =
            c.finish(pa_context_subscribe(c.context(), PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr), deadline);
        const bool listed = subscribed
            && c.finish(pa_context_get_sink_input_info_list(c.context(), &PulseCapture::onStreamInfo, this), deadline);
        if (!listed) {
            m_onStarted(failureOf(c));
            return finish();
        }
        m_onStarted(std::nullopt);
        while (!m_stop && PA_CONTEXT_IS_GOOD(pa_context_get_state(c.context()))) {
            // A block waiting for its partner wakes the loop when it is due.
            const auto held = m_batch.due(Clock::now());
            c.iterate(held ? std::min(static_cast<int>(held->count()), kPollMs) : kPollMs);
            c.drain();
            dropEnded();
            if (QByteArray message = m_batch.take(Clock::now()); !message.isEmpty())
                m_onBlocks(message);
            if (std::exchange(m_readSinceSleep, false))
                std::this_thread::sleep_for(kGatherTime);
        }
        // The loop ended without a stop: the server dropped the connection
        // (it quit or restarted). Whoever started the capture must hear of
        // it, or it would wait for sound that never comes.
        if (!m_stop)
            m_onEnded(soundServerGoneText(serverError(c.context())));
        finish();
    }

    void finish()
    {
        for (auto& [index, rec] : m_recordings)
            closeStream(rec.stream);
        m_recordings.clear();
        m_connection = nullptr;
    }

    static void closeStream(pa_stream* stream)
    {
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }

    void dropEnded()
    {
        for (auto it = m_recordings.begin(); it != m_recordings.end();) {
            if (it->second.ended) {
                closeStream(it->second.stream);
                m_mixer.remove(it->first);
                it = m_recordings.erase(it);
            } else {
                ++it;
            }
        }
    }

    static void onServerEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self)
    {
        auto* capture = static_cast<PulseCapture*>(self);
        if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
            if (auto it = capture->m_recordings.find(index); it != capture->m_recordings.end())
                it->second.ended = true;
            return;
        }
        // New, or changed (moved to another device: its recording may have ended).
        if (pa_operation* op = pa_context_get_sink_input_info(context, index, &PulseCapture::onStreamInfo, self))
            pa_operation_unref(op);
    }

    static void onStreamInfo(pa_context*, const pa_sink_input_info* info, int eol, void* self)
    {
        if (eol != 0 || !info)
            return;
        static_cast<PulseCapture*>(self)->consider(*info);
    }

    void consider(const pa_sink_input_info& info)
    {
        if (auto it = m_recordings.find(info.index); it != m_recordings.end() && !it->second.ended)
            return;
        if (!m_wanted(processIdOf(info.proplist)))
            return;
        pa_stream* stream = pa_stream_new(m_connection->context(), "Shared app sound", &kSpec, nullptr);
        if (!stream)
            return;
        if (pa_stream_set_monitor_stream(stream, info.index) < 0) {
            pa_stream_unref(stream);
            return;
        }
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(kPcmBlockBytes);
        pa_stream_set_read_callback(stream, &PulseCapture::onReadable, this);
        pa_stream_set_state_callback(stream, &PulseCapture::onStreamState, this);
        if (pa_stream_connect_record(stream, nullptr, &attr,
                                     static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE))
            < 0) {
            pa_stream_unref(stream);
            return;
        }
        if (auto it = m_recordings.find(info.index); it != m_recordings.end()) {
            closeStream(it->second.stream);
            m_mixer.remove(info.index);
            m_recordings.erase(it);
        }
        m_recordings[info.index] = Recording{stream, false};
    }

    std::uint32_t indexOf(pa_stream* stream) const
    {
        for (const auto& [index, rec] : m_recordings) {
            if (rec.stream == stream)
                return index;
        }
        return PA_INVALID_INDEX;
    }

    static void onStreamState(pa_stream* stream, void* self)
    {
        auto* capture = static_cast<PulseCapture*>(self);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            return;
        const std::uint32_t index = capture->indexOf(stream);
        if (auto it = capture->m_recordings.find(index); it != capture->m_recordings.end())
            it->second.ended = true;
    }

    static void onReadable(pa_stream* stream, size_t, void* self)
    {
        auto* capture = static_cast<PulseCapture*>(self);
        capture->m_readSinceSleep = true;
        const std::uint32_t index = capture->indexOf(stream);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
            if (data)
                capture->m_mixer.add(index, static_cast<const char*>(data), bytes);
            else
                capture->m_mixer.addSilence(index, bytes); // a hole the server reported
            pa_stream_drop(stream);
        }
    }

    CapturesProcess m_wanted;
    PcmBlockHandler m_onBlocks;
    PcmBatcher m_batch; // the mixer's blocks, kBlocksPerMessage to a message
    PcmMixer m_mixer;
    CaptureStartedHandler m_onStarted;
    CaptureEndedHandler m_onEnded;
    std::atomic<bool> m_stop{false};
    Connection* m_connection = nullptr;              // lives on the thread's stack while it runs
    std::map<std::uint32_t, Recording> m_recordings; // by the server's stream index
    bool m_readSinceSleep = false;                   // sound was read since the last gathering sleep
    std::thread m_thread;                            // last: starts once everything else exists
};

class PulseAppAudio final : public AppAudio {
public:
    std::variant<std::vector<AudioSession>, QString> sessions() override
    {
        Connection c(nullptr);
        const auto deadline = Clock::now() + kServerTimeout;
        if (auto error = c.open(deadline))
            return *error;
        std::vector<AudioSession> found;
        const auto collect = [](pa_context*, const pa_sink_input_info* info, int eol, void* out) {
            if (eol != 0 || !info)
                return;
            const std::uint32_t pid = processIdOf(info->proplist);
            static_cast<std::vector<AudioSession>*>(out)->push_back(
                {pid, programName(pid, info->proplist), info->corked == 0});
        };
        if (!c.finish(pa_context_get_sink_input_info_list(c.context(), collect, &found), deadline))
            return failureOf(c);
        return found;
    }

    std::unique_ptr<AudioCapture> capture(CapturesProcess wanted, PcmBlockHandler onBlock,
                                          CaptureStartedHandler onStarted, CaptureEndedHandler onEnded) override
    {
        return std::make_unique<PulseCapture>(std::move(wanted), std::move(onBlock), std::move(onStarted),
                                              std::move(onEnded));
    }
};

} // namespace

namespace platform {

std::unique_ptr<AppAudio> makeAppAudio()
{
    return std::make_unique<PulseAppAudio>();
}

} // namespace platform

} // namespace velko
