// The memory-card download queue's checks that need no camera: where a local
// path may point and how long a card file name may be.
#pragma once

#include <cstddef>
#include <string>

namespace carddown {

// The longest card file name an entry and either transport keep (the LAN
// request's and the account request's 128-byte fields).
inline constexpr std::size_t kRemoteMax = 127;
// The longest local path an entry keeps.
inline constexpr std::size_t kLocalMax = 259;
// The longest local path Ruviru's account download keeps (a 128-byte field):
// a longer one would be cut and written to another path.
inline constexpr std::size_t kWanLocalMax = 127;

// The local path of a download as it is written, "\" read as "/"; empty when
// it is refused: no card folder, not below the card folder, a "." or ".."
// part below it, no file name, or longer than kLocalMax.
std::string CheckLocalPath(const std::string& cardFolder, const char* local);

} // namespace carddown
