/*
 * Draws from one mt19937, seeded on first use, with a mutex guarding its state.
 */
#include "peldor/stun_random.h"

#include <mutex>
#include <random>

std::uint32_t StunRandom()
{
    static std::mutex lock;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<std::uint32_t>(generator());
}
