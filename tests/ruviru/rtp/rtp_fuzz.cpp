// Datagrams from the network through the receive path: header parsing, the key
// match, the queue and play with the start-code rebuild. The input is cut into
// datagrams by a two-byte length before each; the rest is one last datagram.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ruviru/rtp/rtp_pack.h"
#include "ruviru/rtp/rtp_pack_pool.h"
#include "ruviru/rtp/rtp_queue.h"
#include "ruviru/rtp/rtp_stats.h"

namespace {
struct Rig {
    CRtpPackPool pool;
    CRtpQueue queue;
    FrameStats stats;
    Rig()
    {
        pool.Create(64);
        pool.SetExhaustedHandler([](void* q) { FlushRtpQueue(static_cast<CRtpQueue*>(q)); }, &queue);
    }
};

void Sink(int, int, int, const std::uint8_t* data, int len, void* cookie)
{
    // Touch every byte handed out, so that a pointer outside the pack shows.
    std::uint32_t sum = 0;
    for (int i = 0; i < len; ++i)
        sum += data[i];
    *static_cast<std::uint32_t*>(cookie) += sum;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Rig* rig = new Rig;
    ClearRtpQueue(&rig->queue);
    rig->stats.Clear();
    std::uint32_t sum = 0;
    std::size_t at = 0;
    std::uint32_t now = 1;
    while (at < size) {
        std::size_t len = size - at;
        if (len >= 2) {
            const std::size_t announced = (static_cast<std::size_t>(data[at]) << 8) | data[at + 1];
            if (announced <= len - 2) {
                at += 2;
                len = announced;
            }
        }
        if (len > kRtpPackBytes)
            len = kRtpPackBytes;
        CRtpPack* pack = rig->pool.GetFreePack();
        if (!pack)
            break;
        // The pack holds exactly the datagram; bytes behind it are poisoned.
        std::memset(pack->m_data, 0xA5, kRtpPackBytes);
        if (len)
            std::memcpy(pack->m_data, data + at, len);
        at += len ? len : 1;
        if (!ParseRtp(pack, static_cast<int>(len)))
            continue;
        (void)IsRtpKeyFramePack(pack);
        if (!PackBelongsTo(pack, "QMX0001:0") && !PackBelongsTo(pack, "1234:0") && (pack->m_seq & 1)) {
            pack->Release();
            continue;
        }
        InsertRtpPack(&rig->queue, pack);
        UpdatePackStats(&rig->stats, pack->m_seq, pack->m_recvLen, now);
        now += 700;
        double current, maximum, loss;
        rig->stats.IsStatsPeriodDue(now, &current, &maximum, &loss);
        while (PlayRtpFrame(&rig->queue, Sink, 0, &sum) > 0) {
        }
    }
    ClearRtpQueue(&rig->queue);
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
