#include "core/frame_heap_release.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace velko;

namespace {

constexpr int kDelayMs = 60;
constexpr int kGapMs = 240;

// Runs the event loop for `ms`, telling `release` of a frame every `frameEveryMs` (0: no frames).
void runFor(int ms, FrameHeapRelease& release, int frameEveryMs = 0)
{
    QElapsedTimer t;
    t.start();
    qint64 lastFrame = -frameEveryMs;
    while (t.elapsed() < ms) {
        if (frameEveryMs > 0 && t.elapsed() - lastFrame >= frameEveryMs) {
            release.frameDrawn();
            lastFrame = t.elapsed();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

TEST(FrameHeapRelease, ABurstOfFramesEndsInOneReleaseAndAnIdleWindowInNone)
{
    int releases = 0;
    FrameHeapRelease release(kDelayMs, kGapMs, [&] { ++releases; });
    runFor(3 * kDelayMs, release);
    EXPECT_EQ(releases, 0) << "nothing drawn, nothing released";

    for (int i = 0; i < 5; ++i)
        release.frameDrawn();
    EXPECT_EQ(releases, 0) << "released at the frame, not after it";
    runFor(3 * kDelayMs, release);
    EXPECT_EQ(releases, 1);
    runFor(3 * kDelayMs, release);
    EXPECT_EQ(releases, 1) << "an idle window woke to release again";

    runFor(kGapMs, release);
    release.frameDrawn();
    runFor(3 * kDelayMs, release);
    EXPECT_EQ(releases, 2) << "a frame after a quiet spell is released too";
}

TEST(FrameHeapRelease, AWindowThatNeverStopsDrawingReleasesOnceAGap)
{
    // Frames closer together than the delay: a timer restarted by every frame would never
    // fire; one started at every frame's chance would block the main thread every delay.
    int releases = 0;
    FrameHeapRelease release(kDelayMs, kGapMs, [&] { ++releases; });
    QElapsedTimer t;
    t.start();
    runFor(kDelayMs + 2 * kGapMs + kGapMs / 2, release, kDelayMs / 6);
    const int most = 1 + static_cast<int>(t.elapsed() - kDelayMs) / kGapMs;
    EXPECT_GE(releases, 2);
    EXPECT_LE(releases, most) << "released more often than once a gap";
}

} // namespace
