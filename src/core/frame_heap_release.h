#pragma once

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
// frame after a release starts one timer, and `release` runs when it fires.
// So a burst of frames ends with one release at most `delayMs` after its last
// frame, a long animation releases every `delayMs`, and an idle window with
// nothing drawn never wakes for it.
class FrameHeapRelease final {
public:
    FrameHeapRelease(int delayMs, std::function<void()> release);
    FrameHeapRelease(const FrameHeapRelease&) = delete;
    FrameHeapRelease& operator=(const FrameHeapRelease&) = delete;

    void frameDrawn();

private:
    QTimer m_timer;
    std::function<void()> m_release;
};

} // namespace velko
