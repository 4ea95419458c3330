/*
 * Starts threads, waits in short steps, counts processors and creates folders. The functions share
 * no state and can be called in any order.
 */
#include "util/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/win/sync.h"
#include "platform/win/tick.h"

HANDLE QoBeginProcess(QoThreadProc procedure, void* argument)
{
    return BeginThread(procedure, argument);
}

void QoSleepWhile(const volatile unsigned char* flag, int ms)
{
    const std::uint64_t start = GetTickCount64();
    const std::uint64_t span = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
    for (;;) {
        // A null flag ends the wait at once. The acquire load pairs with a release store by the
        // thread that clears the flag.
        if (!flag || __atomic_load_n(flag, __ATOMIC_ACQUIRE) == 0)
            return;
        std::uint64_t elapsed = GetTickCount64() - start;
        if (elapsed >= span)
            return;
        std::uint64_t left = span - elapsed;
        // A wait of 250 ms sleeps about 100, 100 and 50, so a cleared flag is noticed within
        // roughly 100 ms.
        Sleep(static_cast<DWORD>(left < 100 ? left : 100));
    }
}

int QoCpuCount()
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

bool QoMakeSureDir(const char* path)
{
    if (!path)
        return false;
    std::string p(path);
    for (char& c : p)
        if (c == '\\')
            c = '/';
    size_t last = p.find_last_of('/');
    if (last == std::string::npos)
        return true; // a bare file name lives in the current folder
    // For "logs/a/app" this creates "logs" and then "logs/a"; "app" is taken as a file name.
    // Starting at 1 skips a leading root slash, and doubled slashes are passed over.
    for (size_t i = 1; i <= last; ++i) {
        if (p[i] != '/' || p[i - 1] == '/')
            continue;
        if (mkdir(p.substr(0, i).c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    // mkdir also reports EEXIST for a plain file of that name, so only this check proves that the
    // last part is a folder.
    struct stat st{};
    std::string folder = last == 0 ? std::string("/") : p.substr(0, last);
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
