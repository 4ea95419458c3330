// A video target in memory, standing in for a window's surface in the media
// layer's own tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/video/video_target.h"

namespace vtest {

// Drawing goes to m_back and tests read m_front, which changes only in Commit, so Picture does not
// return a half-drawn picture. One lock guards size, pictures and text between the drawing side
// and the test.
class MemoryTarget final : public CVideoTarget {
public:
    MemoryTarget(int w, int h) : m_w(w), m_h(h), m_back(static_cast<size_t>(w) * h) {}

    bool Size(int* w, int* h) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        *w = m_w;
        *h = m_h;
        return true;
    }
    std::uint32_t* Begin(int w, int h, int* stride) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // A caller still using the size from before a Resize gets null and must ask Size again.
        if (w != m_w || h != m_h)
            return nullptr;
        m_back.resize(static_cast<size_t>(w) * h);
        *stride = w;
        // The lock ends here while the caller goes on drawing, so Begin, the drawing and Commit
        // have to follow one another without a second Begin between them.
        return m_back.data();
    }
    void Commit() override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_front = m_back;
        ++commits;
    }
    void SetText(const std::string& text) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_text = text;
    }
    void Resize(int w, int h)
    {
        // m_back is left alone, so a pointer from an earlier Begin stays valid until the next one.
        std::lock_guard<std::mutex> hold(m_lock);
        m_w = w;
        m_h = h;
    }
    std::vector<std::uint32_t> Picture()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_front;
    }
    std::string Text()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_text;
    }

    std::atomic<int> commits{0};

private:
    std::mutex m_lock;
    int m_w, m_h;
    std::vector<std::uint32_t> m_back, m_front;
    std::string m_text;
};

// Forwards to a target the test keeps (the stream owns what it is given).
class TargetRef final : public CVideoTarget {
public:
    // Keeps only a reference: t must outlive whatever owns this object.
    explicit TargetRef(MemoryTarget& t) : m_t(t) {}
    bool Size(int* w, int* h) override { return m_t.Size(w, h); }
    std::uint32_t* Begin(int w, int h, int* stride) override { return m_t.Begin(w, h, stride); }
    void Commit() override { m_t.Commit(); }
    void SetText(const std::string& text) override { m_t.SetText(text); }

private:
    MemoryTarget& m_t;
};

} // namespace vtest
