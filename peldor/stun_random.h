// The library's private pseudo-random source (transaction ids, local port starts).
// It never touches the process-wide rand(), which callers may seed themselves.
//
// Threads: any thread; a mutex guards the generator.
#pragma once

#include <cstdint>

std::uint32_t StunRandom();
