#pragma once

#include "commands/commands.h"

namespace velko {

// app_audio_list, app_audio_start, app_audio_stop: one application's sound
// (or all but this program's) streamed to a channel of the page. A capture
// the sound server ends is stopped and reported as the "app-audio-ended"
// event, with the reason as its payload.
void addAppAudioCommands(CommandDispatcher& commands, const CommandServices& services);

// Said when a capture gives no sign of life in time; the capture is stopped.
inline QString captureDidNotStartText()
{
    return QStringLiteral("audio capture didn't start");
}

// Said to a start still waiting when a stop or a newer start ends it.
inline QString captureStoppedText()
{
    return QStringLiteral("audio capture stopped");
}

} // namespace velko
