// One channel of a camera. For now only its name; the streams come with the
// channel's play, record, listen and talk-back.
//
// Threads: the owning camera's lock guards the name (the camera reads and
// writes it for its callers).
#pragma once

#include <string>

class CCameraChannel {
public:
    CCameraChannel();

    // Keeps 63 bytes, cut at a character boundary; true when the name changed.
    bool SetName(const char* name);
    std::string GetName() const;

private:
    char m_szName[64];
};
