#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace velko {

// One playing stream of an application, as the sound server reports it.
struct AudioSession {
    std::uint32_t pid = 0; // 0: the server knows no process
    QString name;          // the display name of its program (see audioAppName)
    bool active = false;   // playing, not paused
};

// Receives the captured sound: s16le stereo at 48 kHz, one or more whole blocks
// of kPcmBlockBytes (20 ms each) at a time. Called on the capture's own thread.
using PcmBlockHandler = std::function<void(const QByteArray& block)>;
// Called once, on the capture's thread, when the capture runs (nothing) or
// could not start (the reason).
using CaptureStartedHandler = std::function<void(const std::optional<QString>& error)>;
// Called at most once, on the capture's thread, when a running capture ends
// on its own (the sound server went away or broke the connection): the
// reason. Never called for a capture that is stopped or did not start.
using CaptureEndedHandler = std::function<void(const QString& error)>;
// Whether the streams of a process are captured; asked again for every new stream.
using CapturesProcess = std::function<bool(std::uint32_t pid)>;

// A running capture; destroying it stops it (within one poll of its thread).
class AudioCapture {
public:
    virtual ~AudioCapture() = default;
};

// Application sound: the sound server's playing streams, and a capture of
// the streams of chosen processes, followed live.
class AppAudio {
public:
    virtual ~AppAudio() = default;
    // Blocks; the sound server's error text when it cannot be asked.
    virtual std::variant<std::vector<AudioSession>, QString> sessions() = 0;
    // Starts a capture on a thread of its own; `onStarted` tells how it went,
    // `onEnded` when it later stops by itself.
    virtual std::unique_ptr<AudioCapture> capture(CapturesProcess wanted, PcmBlockHandler onBlock,
                                                  CaptureStartedHandler onStarted, CaptureEndedHandler onEnded) = 0;
};

// Said when the sound server does not answer in time.
inline QString soundServerSilentText()
{
    return QStringLiteral("The sound server didn't open the app's audio");
}

// Said when the sound server ends a running capture (it quit, crashed or restarted).
inline QString soundServerGoneText(const QString& detail)
{
    return QStringLiteral("The sound server stopped the app's audio: ") + detail;
}

namespace platform {

// The sound server's application audio. On Linux: PulseAudio (or a server
// that speaks its protocol).
std::unique_ptr<AppAudio> makeAppAudio();

// Every running process → its parent, as the system reports them now.
std::map<std::uint32_t, std::uint32_t> processParents();

// This program's process id.
std::uint32_t ownProcessId();

} // namespace platform

} // namespace velko
