#include "core/frame_heap_release.h"

namespace velko {

FrameHeapRelease::FrameHeapRelease(int delayMs, std::function<void()> release) : m_release(std::move(release))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(delayMs);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { m_release(); });
}

void FrameHeapRelease::frameDrawn()
{
    // Not restarted by later frames: a window that never stops drawing (an
    // animation, a video) still releases every delayMs.
    if (!m_timer.isActive())
        m_timer.start();
}

} // namespace velko
