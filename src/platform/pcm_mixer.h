#pragma once

#include "platform/app_audio.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace velko {

// 960 frames of s16le stereo at 48 kHz: 20 ms.
inline constexpr std::size_t kPcmBlockBytes = 3840;
// How far one stream may run ahead of a stalled one before blocks leave without it.
inline constexpr std::size_t kMaxLeadBlocks = 3;

// Sums the sound of several streams (interleaved s16le stereo, any chunk
// sizes) into fixed blocks, clipping where the sum leaves 16 bits; a stream
// alone passes unchanged. A block leaves once every stream has filled it, or
// once one stream is kMaxLeadBlocks ahead (another has stalled: a paused
// program sends nothing). A stream that fell behind the blocks already sent
// goes on at the next one: its sound is delayed, never dropped.
class PcmMixer {
public:
    explicit PcmMixer(PcmBlockHandler onBlock) : m_onBlock(std::move(onBlock)) { }

    void add(std::uint32_t stream, const char* data, std::size_t bytes);
    // Adds silence (a gap the server reported) of `bytes`.
    void addSilence(std::uint32_t stream, std::size_t bytes);
    void remove(std::uint32_t stream);

private:
    std::size_t startOf(std::uint32_t stream);
    void flush();

    PcmBlockHandler m_onBlock;
    std::vector<std::int32_t> m_sum;               // samples from the next block on
    std::map<std::uint32_t, std::size_t> m_cursor; // each stream's next sample, from the next block
};

} // namespace velko
