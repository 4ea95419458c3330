/*
 * Finds the file of the running program, or of the library that contains an address, and lets an
 * environment variable named after that file replace its folder. GetModuleFileNameA and the folder
 * functions all go through ModulePath, so the override affects them alike.
 */
#include "platform/win/module_path.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

std::string ExecutablePath()
{
    char buf[PATH_MAX];
    // readlink does not terminate the text, so one byte is kept free for the zero.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    buf[n] = 0;
    return buf;
}

std::string RealModulePath(const void* address)
{
    if (!address)
        return ExecutablePath();
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname)
        return {};
    char resolved[PATH_MAX];
    // Links are resolved, so the variable's name comes from the target file and not from the link.
    // If that fails, the path stays as the loader reports it.
    if (realpath(info.dli_fname, resolved))
        return resolved;
    return info.dli_fname;
}

std::string BaseName(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path the module is seen at, after the <NAME>_HOME override.
std::string ModulePath(const void* address)
{
    std::string real = RealModulePath(address);
    if (real.empty())
        return real;
    std::string name = BaseName(real);
    const char* home = std::getenv(HomeVariableFor(name).c_str());
    if (!home || !*home)
        return real;
    std::string path = home;
    if (path.back() != '/')
        path += '/';
    return path + name;
}

} // namespace

std::string HomeVariableFor(const std::string& fileName)
{
    std::string stem = fileName;
    // "lib" is dropped only together with ".so": a program called "libtool" keeps its name and
    // gives LIBTOOL_HOME.
    if (stem.rfind("lib", 0) == 0 && stem.find(".so") != std::string::npos)
        stem = stem.substr(3);
    size_t so = stem.find(".so");
    if (so != std::string::npos)
        stem = stem.substr(0, so);
    std::string var;
    for (unsigned char c : stem)
        var += std::isalnum(c) ? static_cast<char>(std::toupper(c)) : '_';
    return var + "_HOME";
}

DWORD GetModuleFileNameA(HMODULE module, char* buf, DWORD size)
{
    if (!buf || size == 0)
        return 0;
    std::string path = ModulePath(module);
    if (path.empty()) {
        buf[0] = 0;
        return 0;
    }
    // size includes the terminator. A path of 10 characters needs 11; with size 10, 9 characters
    // are copied and 10 is returned, which no complete copy can return.
    if (path.size() >= size) {
        std::memcpy(buf, path.data(), size - 1);
        buf[size - 1] = 0;
        return size;
    }
    std::memcpy(buf, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

std::string GetModuleFolder(const void* addressInModule)
{
    std::string path = ModulePath(addressInModule);
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string GetProgramFolder()
{
    return GetModuleFolder(nullptr);
}
