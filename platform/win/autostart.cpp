/*
 * Adds or removes a program's XDG autostart entry, a .desktop file in the user's configuration
 * folder. SetAutoStartEntry makes the folders, builds the text with the program path escaped, and
 * swaps the file in by renaming a temporary one. Removal finds the file by name alone, so it needs
 * the name used when setting it.
 */
#include "platform/win/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

std::string ConfigHome()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // An unset, empty or relative value falls back to HOME, as the XDG base directory rules accept
    // only absolute paths.
    if (xdg && *xdg == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config";
}

bool MakeFolder(const std::string& path)
{
    // An existing path passes only if it is a folder or a link to one. Parents are not created, so
    // callers go from the outside in.
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
        struct stat st{};
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return false;
}

bool WriteAtomically(const std::string& path, const std::string& body)
{
    // The temporary file sits beside the target because rename replaces atomically only within one
    // file system.
    std::string tmp = path + ".XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0)
        return false;
    // mkstemp creates the file with mode 0600.
    fchmod(fd, 0644);
    bool ok = write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
    // close stands first in the condition so that it runs even after a failed write.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(name.data(), path.c_str()) == 0;
    if (!ok)
        unlink(name.data());
    return ok;
}

} // namespace

std::string AutoStartEntryPath(const std::string& name)
{
    return ConfigHome() + "/autostart/" + name + ".desktop";
}

std::string DesktopExecArgument(const std::string& program)
{
    // Quoting rules of the Exec key: inside double quotes, '"', '`', '$' and '\'
    // take a backslash.
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // Then the string value's own escapes and the field-code escape.
    std::string value;
    // The quoting backslashes are doubled here: a$b becomes "a\$b" above and "a\\$b" in the file.
    for (char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else if (c == '\n')
            value += "\\n";
        else if (c == '\t')
            value += "\\t";
        else if (c == '\r')
            value += "\\r";
        else
            value += c;
    }
    return value;
}

bool SetAutoStartEntry(const std::string& name, const std::string& program)
{
    std::string config = ConfigHome();
    if (!MakeFolder(config) || !MakeFolder(config + "/autostart"))
        return false;
    std::string body = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=" + name + "\n"
                       "Exec=" + DesktopExecArgument(program) + "\n"
                       "Terminal=false\n";
    return WriteAtomically(AutoStartEntryPath(name), body);
}

bool RemoveAutoStartEntry(const std::string& name)
{
    // An entry that is already gone counts as removed.
    return unlink(AutoStartEntryPath(name).c_str()) == 0 || errno == ENOENT;
}
