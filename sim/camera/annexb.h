// Cuts an H.264 Annex-B byte stream into whole frames (access units), each
// beginning with a 4-byte start code, as a camera sends them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

using Frame = std::vector<std::uint8_t>;

// Parameter sets, SEI and delimiters are kept with the picture that follows them,
// so a key frame begins 00 00 00 01 67. Trailing non-picture units are dropped.
std::vector<Frame> SplitAnnexB(const std::vector<std::uint8_t>& stream);

bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& out);

} // namespace sim
