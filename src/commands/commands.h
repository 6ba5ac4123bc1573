#pragma once

#include "core/command_dispatcher.h"
#include "core/event_sink.h"
#include "core/window_controller.h"
#include "platform/app_audio.h"
#include "platform/credential_store.h"
#include "platform/desktop_notes.h"
#include "platform/idle_clock.h"
#include "platform/key_watcher.h"

#include <QImage>
#include <QString>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace velko {

// What set_badge shows: pictures only where the page's bytes were valid.
struct BadgeUpdate {
    std::uint32_t count = 0;
    std::optional<QImage> overlay; // over the lower-right corner of the window icon
    std::optional<QImage> tray;    // the tray icon; none is the program's own
};

// What the page's commands act on. The shell fills it in once its main window
// exists; a test fills in only what the commands it adds use.
struct CommandServices {
    QString version;                                // app_info
    std::shared_ptr<IdleClock> idleClock;           // idle_seconds
    std::shared_ptr<std::atomic<bool>> closeToTray; // set_close_to_tray writes it; the main window reads it
    std::shared_ptr<CredentialStore> credentials;   // secure_*
    WindowController* window = nullptr;             // window:* (not owned)
    EventSink* events = nullptr;                    // event:emit (not owned)
    ChannelSink* channels = nullptr;                // app_audio_start's onData (not owned)
    std::function<bool(const QUrl&)> openUrl;       // opener:open_url
    // clipboard_write_image
    std::function<void(const QImage&)> putImageOnClipboard;
    std::shared_ptr<KeyWatcher> keyWatcher; // hotkeys_*
    std::shared_ptr<AppAudio> appAudio;     // app_audio_*
    // Subscribes to the end of the page's document (a reload, a navigation, an
    // ended engine process): what the page set up in the shell ends with it.
    std::function<void(std::function<void()>)> whenPageGone;
    std::shared_ptr<DesktopNotifier> notifier;         // notify_*
    std::shared_ptr<LauncherBadge> launcher;           // set_badge: the launcher entry's count
    std::function<void(const BadgeUpdate&)> showBadge; // set_badge: window icon, tray icon and tooltip
    std::function<QString()> downloadDir;              // save_download: the user's download folder
};

// Adds every command the page can call: each command file's group, in one list.
void addCommands(CommandDispatcher& commands, const CommandServices& services);

} // namespace velko
