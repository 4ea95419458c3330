// The library's settings file ("local.ini" beside the library, or in
// QMXLOCAL_HOME): time-outs and the camera account, which no announcement
// carries. A missing file is written with the defaults, readable by its owner
// only, as it holds a password.
#pragma once

#include <map>
#include <string>

namespace local {

struct LocalSettings {
    int connectMs = 3000;
    int replyMs = 5000;
    int offlineMs = 30000;
    std::string user = "kelpo";
    std::string password = "kelpo";
    // Per device id: user and password.
    std::map<std::string, std::pair<std::string, std::string>> accounts;

    std::pair<std::string, std::string> AccountFor(const std::string& devId) const;
};

// Reads path; writes the defaults there when it does not exist.
LocalSettings LoadLocalSettings(const std::string& path);

} // namespace local
