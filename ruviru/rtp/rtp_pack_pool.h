// The fixed pool of RTP packs of one side (LAN or P2P): one block of buffers,
// allocated when the side starts receiving and freed when it terminates; packs
// are never freed to the heap while streaming.
//
// Threads: the receive thread alone takes packs (GetFreePack); play threads give
// packs back by Release, which publishes the free flag with release order.
// Create and Destroy belong to the owner, while no thread uses the pool.
#pragma once

#include <memory>
#include <vector>

#include "ruviru/rtp/rtp_pack.h"

class CRtpPackPool {
public:
    static constexpr int kDefaultPacks = 12288;
    // GetFreePack looks at these lowest packs first.
    static constexpr int kHotPacks = 512;

    // Called by GetFreePack on the receive thread when every pack is taken: it
    // must give back the packs that only the receive thread holds (the waiting
    // packs of every queue). Packs a play thread is playing stay taken.
    using ExhaustedFn = void (*)(void* cookie);

    CRtpPackPool() = default;
    ~CRtpPackPool() { Destroy(); }
    CRtpPackPool(const CRtpPackPool&) = delete;
    CRtpPackPool& operator=(const CRtpPackPool&) = delete;

    bool Create(int packs = kDefaultPacks);
    void Destroy();
    bool IsCreated() const { return !m_packs.empty(); }
    int Size() const { return static_cast<int>(m_packs.size()); }
    CRtpPack* At(int i) { return &m_packs[static_cast<size_t>(i)]; }

    void SetExhaustedHandler(ExhaustedFn fn, void* cookie)
    {
        m_exhausted = fn;
        m_exhaustedCookie = cookie;
    }

    // The first free pack from pack 0 among the kHotPacks lowest, else the next
    // free one after the one taken last (wrapping). When none is free the
    // exhausted handler runs and the scan is tried once more; null when the pool
    // is missing or still full (the datagram is then dropped).
    CRtpPack* GetFreePack();
    // Gives every pack back; only for a pool no thread is using.
    void ClearPackList();

    int FreeCount() const;

private:
    CRtpPack* Scan();

    std::vector<CRtpPack> m_packs;
    std::unique_ptr<u8[]> m_block;
    int m_last = -1; // receive thread only
    ExhaustedFn m_exhausted = nullptr;
    void* m_exhaustedCookie = nullptr;
};
