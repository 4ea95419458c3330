// The bytes a camera sends on the LAN channel, judged as the channel's loops
// judge them. Input: one byte choosing what the channel is reading, then the
// stream: 0 the report-id request (3-byte head, text, NUL); 1 live frames for a
// ring; 2 live or card frames straight to the video library; 3 the safe-login
// reply; 4 download blocks (the file's length in the first 4 stream bytes).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ruviru/frames/frame_list.h"
#include "ruviru/lan/lan_wire.h"

namespace {

// All-or-nothing reads over the input, as the socket's RecvAll gives them.
struct Stream {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool Take(void* out, std::size_t n)
    {
        if (n > size - at)
            return false;
        std::memcpy(out, data + at, n);
        at += n;
        return true;
    }
};

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

void ReportId(Stream& s)
{
    std::uint8_t head[3];
    int len = 0;
    if (!s.Take(head, 3) || !ParseLanReportIdHead(head, &len))
        return;
    Check(len >= 0 && len < kLanMaxReportId);
    char text[kLanMaxReportId + 1];
    if (!s.Take(text, static_cast<std::size_t>(len) + 1))
        return;
    text[len] = 0;
    Check(std::strlen(text) <= static_cast<std::size_t>(len));
}

void Frames(Stream& s, std::uint32_t least, bool ring)
{
    std::vector<std::uint8_t> frame;
    for (;;) {
        std::uint8_t head[4];
        if (!s.Take(head, 4))
            return;
        const std::uint32_t n = LanLength(head);
        if (!LanFrameLengthOk(n, least))
            return;
        Check(n >= least && n <= static_cast<std::uint32_t>(kLanMaxFrame));
        if (n > s.size - s.at)
            return; // the camera went away mid-frame
        frame.resize(n);
        s.Take(frame.data(), n);
        if (ring && !LanRingFrameStartOk(frame))
            return;
        (void)CFrameList::IsAudio(frame.data(), static_cast<std::int32_t>(n));
    }
}

void SafeLogin(Stream& s)
{
    std::uint8_t head[4];
    if (!s.Take(head, 4))
        return;
    const std::uint32_t n = LanLength(head);
    if (!LanSafeLoginLengthOk(n))
        return;
    std::vector<char> info(n + 1, 0);
    if (!s.Take(info.data(), n))
        return;
    int port = -1;
    (void)ParseLanSafeLogin(info.data(), &port);
}

void Download(Stream& s)
{
    std::uint8_t lengthBytes[4];
    if (!s.Take(lengthBytes, 4))
        return;
    const int total = static_cast<int>(LanLength(lengthBytes) & 0x7FFFFFFF);
    int done = 0;
    std::vector<std::uint8_t> block;
    while (done < total) {
        std::uint8_t head[4];
        if (!s.Take(head, 4))
            return;
        const std::uint32_t n = LanLength(head);
        if (!LanFrameLengthOk(n, kLanLeastRingFrame) || n > s.size - s.at)
            return;
        block.resize(n);
        s.Take(block.data(), n);
        const int keep = LanDownloadKeep(n, done, total);
        Check(keep >= 0 && static_cast<std::uint32_t>(keep) <= n && keep <= total - done);
        done += keep;
    }
    Check(done == total);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    Stream s{data + 1, size - 1};
    switch (data[0] % 5) {
    case 0: ReportId(s); break;
    case 1: Frames(s, kLanLeastRingFrame, true); break;
    case 2: Frames(s, kLanLeastDirectFrame, false); break;
    case 3: SafeLogin(s); break;
    default: Download(s); break;
    }
    return 0;
}
