/*
 * Loads timeouts and login accounts from an INI-style text file and picks the account for a
 * device. Loading starts from the built-in defaults and overrides them line by line, so an absent
 * key keeps its default. If the file cannot be opened, a template is written where possible and
 * the defaults are returned. Account lookups then use the loaded value without reading the file
 * again.
 */
#include "platform/local/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "platform/xml/markup.h"

namespace local {

// Needs an exact id match; otherwise the general user and password are paired up.
std::pair<std::string, std::string> LocalSettings::AccountFor(const std::string& devId) const
{
    auto it = accounts.find(devId);
    return it != accounts.end() ? it->second : std::make_pair(user, password);
}

namespace {

// Blank input gives npos for b, which is tested before the length is computed.
std::string Trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r");
    const size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

void WriteDefaults(const std::string& path)
{
    const LocalSettings d;
    const std::string text = "[timeouts]\nconnect_ms=" + std::to_string(d.connectMs) + "\nreply_ms=" +
                             std::to_string(d.replyMs) + "\noffline_ms=" + std::to_string(d.offlineMs) +
                             "\n\n[account]\nuser=" + d.user + "\npassword=" + d.password +
                             "\n\n; a device of its own account:\n; [account.DEVICEID]\n; user=...\n; password=...\n";
    // O_EXCL keeps a file that exists but could not be read from being overwritten; mode 0600
    // limits the stored password to the owner.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const ssize_t n = write(fd, text.data(), text.size());
    (void)n;
    close(fd);
}

} // namespace

LocalSettings LoadLocalSettings(const std::string& path)
{
    LocalSettings s;
    std::ifstream in(path);
    if (!in) {
        WriteDefaults(path);
        return s;
    }
    std::string line, section;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = Trim(line.substr(1, line.size() - 2));
            continue;
        }
        // Splits at the first '=', so a password may itself contain one.
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        long long n = 0;
        if (section == "timeouts" && ParseDecimal(value, 1, 3600000, &n)) {
            if (key == "connect_ms") s.connectMs = static_cast<int>(n);
            else if (key == "reply_ms") s.replyMs = static_cast<int>(n);
            else if (key == "offline_ms") s.offlineMs = static_cast<int>(n);
        } else if (section == "account") {
            if (key == "user") s.user = value;
            else if (key == "password") s.password = value;
        } else if (section.rfind("account.", 0) == 0) {
            // The first key of a device section copies the general account as it stands at that
            // point, so [account] must come earlier in the file for its values to be inherited.
            // With [account.CAM1] holding only user, CAM1 keeps the general password.
            auto& a = s.accounts.try_emplace(section.substr(8), s.user, s.password).first->second;
            if (key == "user") a.first = value;
            else if (key == "password") a.second = value;
        }
    }
    return s;
}

} // namespace local
