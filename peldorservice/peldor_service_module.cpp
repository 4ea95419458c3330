/*
 * Runs Peldor as a service or a console program, and installs or removes the service registration.
 * WinMain looks for a registration switch first and ends after that work. Otherwise it blocks the
 * stop signals, starts Peldor, waits for a signal and stops Peldor, in that order. The service
 * flag, set before the start, decides whether log lines go to syslog or to standard output.
 */
#include "peldorservice/peldor_service_module.h"

#include <signal.h>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "peldor/peldor.h"
#include "platform/svc/service.h"

namespace {
enum Switch { SW_NONE, SW_REGSERVER, SW_UNREGSERVER, SW_SERVICE };

// Accepts '-' or '/' before the word and ignores case, so "/service" and "-Service" are the same.
// The PerUser forms act like the plain ones.
Switch ParseSwitch(const char* arg)
{
    if (!arg || (arg[0] != '-' && arg[0] != '/'))
        return SW_NONE;
    const char* word = arg + 1;
    if (strcasecmp(word, "RegServer") == 0 || strcasecmp(word, "RegServerPerUser") == 0)
        return SW_REGSERVER;
    if (strcasecmp(word, "UnregServer") == 0 || strcasecmp(word, "UnregServerPerUser") == 0)
        return SW_UNREGSERVER;
    if (strcasecmp(word, "Service") == 0)
        return SW_SERVICE;
    return SW_NONE;
}

// One set for both blocking and waiting: sigwait needs its signals blocked beforehand, so the two
// must not drift apart.
sigset_t StopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}
}

void CPeldorServiceModule::LogEvent(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 1023 characters.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (m_service) {
        // Passed through "%s" so that a percent sign in the finished text is not read as a format.
        syslog(LOG_INFO, "%s", text);
    } else {
        std::printf("%s\n", text);
        std::fflush(stdout);
    }
}

std::string CPeldorServiceModule::ExecutablePath() const
{
    char path[PATH_MAX];
    // readlink writes no terminator, hence the byte held back for it.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    path[n] = '\0';
    return path;
}

int CPeldorServiceModule::RegisterAppId(bool service)
{
    // Any earlier registration goes first, so installing again replaces it. ENOENT means there was
    // none and is no failure; another error stops before the install.
    int rc = Svc_Delete(kServiceName);
    if (rc != 0 && rc != ENOENT)
        return rc;
    if (!service)
        return 0;
    SvcConfig config;
    config.name = kServiceName;
    config.displayName = kServiceName;
    config.description = kDescription;
    config.executable = ExecutablePath();
    config.autoStart = true;
    return Svc_Install(config);
}

int CPeldorServiceModule::UnregisterServer()
{
    int rc = Svc_Delete(kServiceName);
    // Removing what is not there counts as success.
    return rc == ENOENT ? 0 : rc;
}

bool CPeldorServiceModule::PreMessageLoop()
{
    // Blocked before Peldor starts its threads, so that only our wait takes them.
    sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int rc = Peldor_Start();
    LogEvent("V11.06.21.002 PeldorService Start() == %d", rc);
    if (m_service)
        LogEvent("Service started");
    return true; // Peldor's result does not stop the service
}

void CPeldorServiceModule::RunMessageLoop()
{
    sigset_t set = StopSignals();
    int signal = 0;
    // A nonzero result is an error, not a signal, so the wait is repeated.
    while (sigwait(&set, &signal) != 0) {
    }
}

void CPeldorServiceModule::PostMessageLoop()
{
    LogEvent("CPeldorServiceModule::PostMessageLoop()");
    Peldor_Stop();
}

int CPeldorServiceModule::WinMain(int argc, char** argv)
{
    // The first known switch wins and its result is the exit status; unknown arguments are passed
    // over.
    for (int i = 1; i < argc; ++i) {
        switch (ParseSwitch(argv[i])) {
        case SW_REGSERVER: return RegisterAppId(false);
        case SW_UNREGSERVER: return UnregisterServer();
        case SW_SERVICE: return RegisterAppId(true);
        case SW_NONE: break;
        }
    }
    // The service role comes from the environment, not from a switch: the variable must equal the
    // service name exactly.
    const char* started = std::getenv(kSvcNameVariable);
    m_service = started && std::strcmp(started, kServiceName) == 0;
    // Opened before PreMessageLoop, which writes the first log lines. syslog may keep the name's
    // pointer, so it must be a constant that lives on.
    if (m_service)
        openlog(kServiceName, LOG_PID, LOG_DAEMON);
    if (!PreMessageLoop())
        return -1;
    RunMessageLoop();
    PostMessageLoop();
    if (m_service)
        closelog();
    return 0;
}
