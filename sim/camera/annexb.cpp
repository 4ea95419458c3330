#include "sim/camera/annexb.h"

#include <cstdio>

namespace sim {

namespace {

// Offsets of the NAL units (just past their start codes).
std::vector<size_t> NalStarts(const std::vector<std::uint8_t>& s)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= s.size();) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 3;
        } else {
            ++i;
        }
    }
    return starts;
}

} // namespace

std::vector<Frame> SplitAnnexB(const std::vector<std::uint8_t>& s)
{
    static const std::uint8_t kStart[4] = {0, 0, 0, 1};
    std::vector<Frame> frames;
    std::vector<size_t> starts = NalStarts(s);
    Frame pending; // units that precede the next picture
    Frame current; // the picture being gathered, empty when none
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t begin = starts[k];
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
        // Zeros before the next start code belong to it (4-byte start codes).
        while (k + 1 < starts.size() && end > begin && s[end - 1] == 0)
            --end;
        if (begin >= end)
            continue;
        const std::uint8_t type = s[begin] & 0x1F;
        const bool picture = type >= 1 && type <= 5;
        // first_mb_in_slice is ue(v): its first bit is 1 exactly when it is 0.
        const bool firstSlice = picture && begin + 1 < end && (s[begin + 1] & 0x80) != 0;
        if (!picture || firstSlice) {
            if (!current.empty()) {
                frames.push_back(std::move(current));
                current.clear();
            }
        }
        Frame& into = picture ? current : pending;
        if (picture && firstSlice) {
            current = std::move(pending);
            pending.clear();
        }
        into.insert(into.end(), kStart, kStart + 4);
        into.insert(into.end(), s.begin() + static_cast<long>(begin), s.begin() + static_cast<long>(end));
    }
    if (!current.empty())
        frames.push_back(std::move(current));
    return frames;
}

bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& out)
{
    out.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

} // namespace sim
