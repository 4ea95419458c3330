#include "ruviru/rtp/rtp_pack_pool.h"

#include <new>

#include "util/log.h"

bool CRtpPackPool::Create(int packs)
{
    Destroy();
    if (packs <= 0)
        return false;
    u8* block = new (std::nothrow) u8[static_cast<size_t>(packs) * kRtpPackBytes];
    if (!block)
        return false;
    m_block.reset(block);
    try {
        m_packs = std::vector<CRtpPack>(static_cast<size_t>(packs));
    } catch (const std::bad_alloc&) {
        m_block.reset();
        return false;
    }
    for (int i = 0; i < packs; ++i)
        m_packs[static_cast<size_t>(i)].m_data = block + static_cast<size_t>(i) * kRtpPackBytes;
    m_last = -1;
    return true;
}

void CRtpPackPool::Destroy()
{
    m_packs.clear();
    m_packs.shrink_to_fit();
    m_block.reset();
    m_last = -1;
}

CRtpPack* CRtpPackPool::Scan()
{
    // The first free pack from pack 0: the packs in flight then stay among the
    // lowest ones, whose buffers are still in the cache (a scan round the whole
    // 24 MB block met every datagram with a cold buffer). Past the first
    // kHotPacks, taken by a crowd of screens, the scan goes on after the pack
    // taken last, so a full low end costs at most kHotPacks looks.
    const int n = Size();
    const int hot = n < kHotPacks ? n : kHotPacks;
    for (int i = 0; i < hot; ++i)
        if (m_packs[static_cast<size_t>(i)].IsFree()) {
            m_last = i;
            return &m_packs[static_cast<size_t>(i)];
        }
    for (int step = 1; step <= n; ++step) {
        const int i = (m_last + step) % n;
        if (m_packs[static_cast<size_t>(i)].IsFree()) {
            m_last = i;
            return &m_packs[static_cast<size_t>(i)];
        }
    }
    return nullptr;
}

CRtpPack* CRtpPackPool::GetFreePack()
{
    if (!IsCreated()) {
        QoWriteLog(QoLogE, "\n ***** 怎么回事 pack == NULL\n");
        return nullptr;
    }
    if (CRtpPack* pack = Scan())
        return pack;
    QoWriteLog(QoLogE, "****** 居然占满了! GetFreePack()");
    if (m_exhausted)
        m_exhausted(m_exhaustedCookie);
    return Scan();
}

void CRtpPackPool::ClearPackList()
{
    QoWriteLog(QoLogD, "****** IN ClearPackList ()\n");
    for (auto& pack : m_packs)
        pack.Release();
    m_last = -1;
}

int CRtpPackPool::FreeCount() const
{
    int n = 0;
    for (const auto& pack : m_packs)
        n += pack.IsFree() ? 1 : 0;
    return n;
}
