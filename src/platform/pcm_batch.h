#pragma once

#include <QByteArray>

#include <chrono>
#include <cstddef>
#include <optional>

namespace velko {

// Blocks sent to the page in one message. Every message costs the bridge, the
// shell's and the engine's threads and the page about the same whatever its
// length, and the page writes each as one piece of audio data, whose memory
// lingers until a full collection: three blocks (60 ms) cut both to a third of
// one block a message, for at most 40 ms more delay.
inline constexpr std::size_t kBlocksPerMessage = 3;
// How long held blocks wait for another: one block's time and the capture's
// gathering, so a steady stream always fills its messages; past it the sound
// has paused and what is held leaves rather than waiting for the next sound.
inline constexpr std::chrono::milliseconds kBatchHoldLimit{30};

// Gathers the mixer's blocks into messages of kBlocksPerMessage, and lets what
// it holds go once no block has come for kBatchHoldLimit.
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
    Clock::time_point m_newest; // when the last block was added
};

} // namespace velko
