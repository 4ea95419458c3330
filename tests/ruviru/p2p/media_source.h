// In-memory byte sources and frame targets for the channel readers' tests and fuzzers.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "ruviru/p2p/media_framing.h"

// Bytes that arrive `chunk` at a time: each Readable() lets the next chunk in.
class ChunkSource : public MediaByteSource {
public:
    ChunkSource(const std::uint8_t* data, std::size_t size, std::size_t chunk)
        : m_data(data, data + size), m_chunk(chunk ? chunk : 1) {}
    int Readable() override
    {
        m_arrived = std::min(m_data.size(), m_arrived + m_chunk);
        return static_cast<int>(m_arrived - m_pos);
    }
    int Read(std::uint8_t* buffer, int n) override
    {
        const std::size_t take = std::min(static_cast<std::size_t>(n), m_arrived - m_pos);
        std::memcpy(buffer, m_data.data() + m_pos, take);
        m_pos += take;
        return static_cast<int>(take);
    }
    bool Done() const { return m_pos == m_data.size(); }
    std::size_t Pos() const { return m_pos; }

private:
    std::vector<std::uint8_t> m_data;
    std::size_t m_chunk;
    std::size_t m_pos = 0;
    std::size_t m_arrived = 0;
};

class VectorTarget : public FrameTarget {
public:
    std::uint8_t* Begin(std::int32_t n) override
    {
        m_current.assign(static_cast<std::size_t>(n), 0);
        return m_current.data();
    }
    void Commit() override { m_frames.push_back(m_current); }
    std::vector<std::vector<std::uint8_t>> m_frames;
    std::vector<std::uint8_t> m_current;
};
