/*
 * Mixes streams into m_sum, an int32 running sum counted from the first unsent sample; each
 * stream's cursor marks where its next sample goes. Every add and removal runs flush, which emits
 * clipped blocks, then shifts the sums and the cursors back by what was sent.
 */
#include "platform/pcm_mixer.h"

#include <algorithm>
#include <cstring>

namespace velko {

namespace {

// Counts the samples of both channels: 1920 per block.
constexpr std::size_t kBlockSamples = kPcmBlockBytes / 2;

} // namespace

std::size_t PcmMixer::startOf(std::uint32_t stream)
{
    // A new stream starts at the first unsent sample, mixing into the block now filling.
    return m_cursor.try_emplace(stream, 0).first->second;
}

void PcmMixer::remove(std::uint32_t stream)
{
    m_cursor.erase(stream);
    flush(); // the others may have been waiting for it
}

void PcmMixer::add(std::uint32_t stream, const char* data, std::size_t bytes)
{
    // An odd trailing byte is dropped.
    const std::size_t samples = bytes / 2;
    const std::size_t start = startOf(stream);
    if (m_sum.size() < start + samples)
        m_sum.resize(start + samples, 0);
    for (std::size_t i = 0; i < samples; ++i) {
        std::int16_t s = 0;
        std::memcpy(&s, data + 2 * i, 2);
        m_sum[start + i] += s;
    }
    m_cursor[stream] = start + samples;
    flush();
}

void PcmMixer::addSilence(std::uint32_t stream, std::size_t bytes)
{
    const std::size_t end = startOf(stream) + bytes / 2;
    if (m_sum.size() < end)
        m_sum.resize(end, 0);
    m_cursor[stream] = end;
    flush();
}

void PcmMixer::flush()
{
    std::size_t sent = 0;
    const auto ready = [&] {
        if (m_cursor.empty())
            return false;
        std::size_t slowest = m_sum.size();
        for (const auto& [stream, cursor] : m_cursor)
            slowest = std::min(slowest, cursor);
        // With cursors at 1920 and 960 and nothing sent, it waits; once m_sum holds 5760 samples,
        // a block leaves anyway.
        return slowest >= sent + kBlockSamples || m_sum.size() >= sent + kMaxLeadBlocks * kBlockSamples;
    };
    while (ready()) {
        QByteArray block(static_cast<qsizetype>(kPcmBlockBytes), Qt::Uninitialized);
        for (std::size_t i = 0; i < kBlockSamples; ++i) {
            const auto s = static_cast<std::int16_t>(std::clamp<std::int32_t>(m_sum[sent + i], -32768, 32767));
            std::memcpy(block.data() + 2 * i, &s, 2);
        }
        sent += kBlockSamples;
        m_onBlock(block);
    }
    if (sent == 0)
        return;
    m_sum.erase(m_sum.begin(), m_sum.begin() + static_cast<std::ptrdiff_t>(sent));
    for (auto& [stream, cursor] : m_cursor)
        cursor = cursor > sent ? cursor - sent : 0;
}

} // namespace velko
