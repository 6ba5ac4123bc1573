#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

namespace velko {

// Gives the memory of drawn frames back once the window has drawn them.
//
// Under software rendering the main thread makes and frees a window-sized
// image (4,000 KiB at 1280x800) for every frame the web view draws. After the
// first one is freed the C library serves the next ones from its heap, and a
// freed one lying below a live small block stays resident: an idle window
// held 16-47 MiB of them. `frameDrawn()` is told of every frame; the first
// frame after a release starts one timer, and `release` runs when it fires,
// `delayMs` after that frame and at least `gapMs` after the last release.
// A release blocks the shell's main thread (the engine's UI thread) while it
// walks every arena: 1-17 ms in a call. So a burst of frames after a quiet
// spell is released `delayMs` after it starts, a window that keeps drawing (a
// call, a blinking caret) once every `gapMs`, and an idle window with nothing
// drawn never wakes for it.
class FrameHeapRelease final {
public:
    FrameHeapRelease(int delayMs, int gapMs, std::function<void()> release);
    FrameHeapRelease(const FrameHeapRelease&) = delete;
    FrameHeapRelease& operator=(const FrameHeapRelease&) = delete;

    void frameDrawn();

private:
    const int m_delayMs;
    const int m_gapMs;
    QTimer m_timer;
    QElapsedTimer m_sinceRelease;
    std::function<void()> m_release;
};

} // namespace velko
