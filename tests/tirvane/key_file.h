// A settings file with fresh random field keys, for tests that log in to the
// simulated account server; the keys go into the server's configuration too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "sim/account/account_server.h"

// Writes [FIELD_KEYS] K1..K3 to path, then extra (more sections) as it is.
inline void WriteRandomKeyFile(const std::filesystem::path& path, sim::AccountServerConfig* config,
                               const std::string& extra = "")
{
    std::mt19937_64 rng(std::random_device{}());
    std::ofstream f(path);
    f << "[FIELD_KEYS]\n";
    std::uint8_t* keys[3] = {config->k1, config->k2, config->k3};
    for (int k = 0; k < 3; ++k) {
        f << "K" << k + 1 << "=";
        for (int i = 0; i < 8; ++i) {
            keys[k][i] = static_cast<std::uint8_t>(rng());
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", keys[k][i]);
            f << hex;
        }
        f << "\n";
    }
    f << extra;
}
