// Tirvane's settings file ("Tirvane.ini" beside the library, or a path given by
// the host): the three field-cipher keys shared with the account server and the
// wire time-outs. The keys are never logged.
#pragma once

#include <cstdint>
#include <string>

struct FieldKeys {
    std::uint8_t k1[8];
    std::uint8_t k2[8];
    std::uint8_t k3[8];
};

struct StackSettings {
    std::string settingsFile; // empty: Tirvane.ini in the library's folder
    int waitMs = 10000;       // greeting, login reply and reply body: longest wait without progress
    int ageMs = 10000;        // a connection is dropped this long after its last activity
    int connectMs = 10000;    // TCP connect
};

// Path of Tirvane.ini in the folder of this library (TIRVANE_HOME overrides).
std::string DefaultSettingsPath();

// Pure forms over the file's text: the same as the two below without the file
// (*why then names no path).
bool ParseFieldKeys(const std::string& text, FieldKeys* keys, std::string* why);
void ParseTimeouts(const std::string& text, StackSettings* settings);

// Reads [FIELD_KEYS] K1, K2, K3 (16 hexadecimal digits each). On failure *why says
// what is wrong without quoting any key text.
bool LoadFieldKeys(const std::string& path, FieldKeys* keys, std::string* why);

// Reads the optional [TIMEOUTS] WAIT_MS, AGE_MS, CONNECT_MS (positive milliseconds);
// absent or bad values keep what *settings holds.
void LoadTimeouts(const std::string& path, StackSettings* settings);
