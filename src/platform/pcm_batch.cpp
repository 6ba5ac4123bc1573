/*
 * Holds mixed blocks until a message's worth has gathered or the newest block has waited
 * kBatchHoldLimit, then hands over everything at once.
 */
#include "platform/pcm_batch.h"

#include "platform/pcm_mixer.h"

#include <algorithm>
#include <utility>

namespace velko {

void PcmBatcher::add(const QByteArray& blocks, Clock::time_point now)
{
    m_newest = now;
    m_held += blocks;
}

bool PcmBatcher::full() const
{
    return static_cast<std::size_t>(m_held.size()) >= kBlocksPerMessage * kPcmBlockBytes;
}

QByteArray PcmBatcher::take(Clock::time_point now)
{
    // A lone block added at 24 ms stays held until 54 ms.
    if (m_held.isEmpty() || (!full() && now - m_newest < kBatchHoldLimit))
        return {};
    return std::exchange(m_held, QByteArray());
}

std::optional<std::chrono::milliseconds> PcmBatcher::due(Clock::time_point now) const
{
    if (m_held.isEmpty())
        return std::nullopt;
    if (full())
        return std::chrono::milliseconds(0);
    // Rounded up so a timer never fires before take releases: block at 24, asked at 40, gives 14.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_newest + kBatchHoldLimit - now);
    return std::max(left, std::chrono::milliseconds(0));
}

} // namespace velko
