#include "core/frame_heap_release.h"

#include <algorithm>

namespace velko {

FrameHeapRelease::FrameHeapRelease(int delayMs, int gapMs, std::function<void()> release)
    : m_delayMs(delayMs), m_gapMs(gapMs), m_release(std::move(release))
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
        m_sinceRelease.start();
        m_release();
    });
}

void FrameHeapRelease::frameDrawn()
{
    // Not restarted by later frames: a window that never stops drawing (an
    // animation, a video) still releases, once a gap.
    if (m_timer.isActive())
        return;
    qint64 wait = m_delayMs;
    if (m_sinceRelease.isValid())
        wait = std::max<qint64>(wait, m_gapMs - m_sinceRelease.elapsed());
    m_timer.start(static_cast<int>(wait));
}

} // namespace velko
