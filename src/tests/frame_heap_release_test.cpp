#include "core/frame_heap_release.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace velko;

namespace {

constexpr int kDelayMs = 60;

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
    FrameHeapRelease release(kDelayMs, [&] { ++releases; });
    runFor(3 * kDelayMs, release);
    EXPECT_EQ(releases, 0) << "nothing drawn, nothing released";

    for (int i = 0; i < 5; ++i)
        release.frameDrawn();
    EXPECT_EQ(releases, 0) << "released at the frame, not after it";
    runFor(3 * kDelayMs, release);
    EXPECT_EQ(releases, 1);
    runFor(3 * kDelayMs, release);
    EXPECT_EQ(releases, 1) << "an idle window woke to release again";

    release.frameDrawn();
    runFor(3 * kDelayMs, release);
    EXPECT_EQ(releases, 2) << "a frame after a release is released too";
}

TEST(FrameHeapRelease, AWindowThatNeverStopsDrawingStillReleases)
{
    // Frames closer together than the delay: a timer restarted by every frame would never fire.
    int releases = 0;
    FrameHeapRelease release(kDelayMs, [&] { ++releases; });
    runFor(6 * kDelayMs, release, kDelayMs / 6);
    EXPECT_GE(releases, 2);
    EXPECT_LE(releases, 6);
}

} // namespace
