// "PeldorConfig.xml": the STUN servers to check against and the check period.
#pragma once

#include <string>

constexpr int kMaxStunServers = 8;
constexpr int kDefaultCheckPeriod = 15; // minutes
constexpr int kMaxConfigBytes = 10240;

struct PeldorServer {
    char host[32];
    int port;
};

struct PeldorConfig {
    int stunCount = 0;
    PeldorServer servers[kMaxStunServers] = {};
    int checkPeriod = kDefaultCheckPeriod;
};

// Pure: the configuration in the text, or false when a required tag is missing.
bool ParsePeldorConfig(const char* xml, PeldorConfig* out);
// Reads at most 10240 bytes of the file; false when it cannot be read or parsed.
bool ReadPeldorConfig(const std::string& path, PeldorConfig* out);
