#pragma once

#include <QByteArray>

#include <chrono>
#include <cstddef>
#include <optional>

namespace velko {

// Blocks sent to the page in one message. Every message costs the bridge and
// the page about the same whatever its length, and the page writes each as one
// piece of audio data, whose memory lingers until a full collection: two
// blocks (40 ms) halve both, for at most 20 ms more delay.
inline constexpr std::size_t kBlocksPerMessage = 2;
// How long a block waits for the rest of its message: one block's time and
// the capture's gathering, so a steady stream always pairs; past it the sound
// has paused and the block leaves alone rather than waiting for the next sound.
inline constexpr std::chrono::milliseconds kBatchHoldLimit{30};

// Gathers the mixer's blocks into messages of kBlocksPerMessage, and lets a
// block go alone once it has waited kBatchHoldLimit.
class PcmBatcher {
public:
    using Clock = std::chrono::steady_clock;

    // Adds one or more whole blocks, mixed at `now`.
    void add(const QByteArray& blocks, Clock::time_point now);
    // What is due at `now` (all it holds), or nothing.
    QByteArray take(Clock::time_point now);
    // How long until what it holds is due; nothing when it holds nothing.
    std::optional<std::chrono::milliseconds> due(Clock::time_point now) const;

private:
    bool full() const;

    QByteArray m_held;
    Clock::time_point m_since; // when the oldest held block was added
};

} // namespace velko
