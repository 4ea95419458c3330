// Keeping PeldorService installed and running through the service manager, and
// reinstalling it with the installer script beside the program.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/svc/service.h"
#include "platform/win/module_path.h"
#include "ruviru/p2p/p2p_client_stack.h"
#include "util/log.h"

// Passed to posix_spawn so that the installer script inherits this process's environment; POSIX
// leaves the declaration to the program.
extern char** environ;

namespace {
constexpr int kReapPollMs = 20;

void Pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
} // namespace

// The configured folder wins; otherwise the folder is found from the address of a function in this
// module. A slash is added so that callers can append a file name directly: "/opt/app" becomes
// "/opt/app/". An empty result stays empty, as a lone slash would point at the root.
std::string CP2PClientStack::ProgramFolder() const
{
    std::string folder = m_stackSettings.programFolder;
    if (folder.empty())
        folder = GetModuleFolder(reinterpret_cast<const void*>(&LinkedPeldorCalls));
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// True means the service can be left as it is: either it was running and has answered, or it was
// started here. m_serviceAction is set only on those two paths; after false it keeps its old value
// for the caller to replace.
bool CP2PClientStack::Qo_StartService()
{
    const std::string& name = m_stackSettings.serviceName;
    int state = 0;
    int rc = Svc_QueryState(name, &state);
    if (rc == ENOENT) {
        QoWriteLog(QoLogD, "Qo_StartService() -> OpenService ERROR: %d\r\n", rc);
        return false;
    }
    if (rc != 0) {
        QoWriteLog(QoLogD, "Qo_StartService() -> QueryServiceStatus ERROR: %d\r\n", rc);
        return false;
    }
    SvcConfig config;
    // Tested before the state, so a registered service whose program file is gone fails even while
    // it is reported as running. If the configuration can't be read or names no program, the test
    // is skipped.
    if (Svc_QueryConfig(name, &config) == 0 && !config.executable.empty() &&
        access(config.executable.c_str(), X_OK) != 0) {
        QoWriteLog(QoLogD, "Qo_StartService() -> %s is missing: %d\r\n", config.executable.c_str(), errno);
        return false;
    }
    if (state == SVC_RUNNING) {
        // Running and answering, only not done with its first pass: kept. Running
        // and silent: hung, and repaired by a reinstall.
        QoWriteLog(QoLogD, "Qo_StartService() -> running, %s\r\n",
                   m_serviceAnswered ? "its first answer is empty: kept" : "but it does not answer");
        if (m_serviceAnswered)
            m_serviceAction = SVC_ACTION_KEPT;
        return m_serviceAnswered;
    }
    rc = Svc_Start(name);
    if (rc != 0) {
        QoWriteLog(QoLogD, "Qo_StartService() -> ControlService ERROR: %d\r\n", rc);
        return false;
    }
    // The state is read once more straight after the start, without a wait: a service that is
    // still starting counts as failed.
    if (Svc_QueryState(name, &state) != 0 || state != SVC_RUNNING) {
        QoWriteLog(QoLogD, "Qo_StartService() -> QueryServiceStatus ERROR: %d\r\n", state);
        return false;
    }
    m_serviceAction = SVC_ACTION_STARTED;
    QoWriteLog(QoLogI, "Qo_StartService() OK!");
    return true;
}

// Returns true only if a registered service was removed, so false also covers the case that there
// was none. ReinstallService uses the result just to decide on its pause.
bool CP2PClientStack::Qo_DeleteService(const char* name)
{
    // A std::string must not be built from a null pointer, hence the test.
    const std::string service = name ? name : "";
    int state = 0;
    int rc = Svc_QueryState(service, &state);
    if (rc == ENOENT || rc == EINVAL) {
        QoWriteLog(QoLogE, "Qo_DeleteService() -> OpenService ERROR: %d\r\n", rc);
        return false;
    }
    if (rc != 0) {
        QoWriteLog(QoLogE, "Qo_DeleteService() -> QueryServiceStatus ERROR: %d\r\n", rc);
        return false;
    }
    // Any state but stopped gets a stop request, with a bounded wait. A failed stop is only logged
    // and the deletion is still tried; its result alone decides.
    if (state != SVC_STOPPED) {
        rc = Svc_Stop(service, m_stackSettings.serviceStopWaitMs);
        if (rc != 0)
            QoWriteLog(QoLogE, "Qo_DeleteService() -> ControlService ERROR:%d\r\n", rc);
    }
    rc = Svc_Delete(service);
    if (rc != 0) {
        QoWriteLog(QoLogE, "Qo_DeleteService() -> DeleteService ERROR: %d\r\n", rc);
        return false;
    }
    QoWriteLog(QoLogI, "Qo_DeleteService() OK!");
    return true;
}

// Decides whether ReinstallService may go on with a file. stat follows symbolic links, so the
// target's owner and mode count. Mode 0755 passes because 0755 & 0022 is 0; 0775 leaves 0020 and
// is refused, as is anything that is not a regular file.
bool CP2PClientStack::ServiceFileTrusted(const std::string& path)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0)
        return true; // a missing file is not run; its start fails and says so
    const bool owner = st.st_uid == 0 || st.st_uid == geteuid();
    if (S_ISREG(st.st_mode) && owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return true;
    QoWriteLog(QoLogE, "ReinstallService: %s refused (owner %u, mode %03o): it must belong to root or this user "
                       "and be writable by neither group nor others",
               path.c_str(), static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 0777));
    return false;
}

// The result says that the script was started, not that it succeeded: a non-zero exit or a kill
// after the time limit is logged and still returns true.
bool CP2PClientStack::RunInstaller(const std::string& script)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // No window to hide: the script gets no terminal and none of our descriptors.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Closes descriptor 3 and everything above it in the child, so sockets and files open here
    // don't stay open in the script or the service it starts.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string arg0 = script;
    char* argv[] = {arg0.data(), nullptr};
    pid_t pid = -1;
    // The path is used as it stands, without a PATH search. Errors come back as the return value,
    // not in errno.
    int rc = posix_spawn(&pid, script.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    QoWriteLog(QoLogI, "安装服务返回 %d", rc == 0 ? 1 : 0);
    if (rc != 0)
        return false;
    // Reaped here, so that no script is left behind: the service it starts is
    // nobody's child here.
    int status = 0;
    pid_t done = 0;
    // waitpid gives 0 while the script runs, its pid once it has ended and -1 on error; the last
    // two leave the loop. With a limit of 50 ms there are polls at 0, 20 and 40, so the wait is
    // about 60 ms.
    for (int waited = 0; waited < m_stackSettings.installerWaitMs; waited += kReapPollMs) {
        done = waitpid(pid, &status, WNOHANG);
        if (done != 0)
            break;
        Pause(kReapPollMs);
    }
    if (done == 0) {
        QoWriteLog(QoLogE, "ReinstallService: %s still runs after %d ms, ended", script.c_str(),
                   m_stackSettings.installerWaitMs);
        // SIGKILL can't be caught, so the blocking waitpid after it returns and reaps the script.
        // Only the script's own process is killed, not children it has started.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else if (done == pid) {
        QoWriteLog(QoLogI, "ReinstallService: %s exit %d", script.c_str(), WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return true;
}

// Removes the service and runs the installer, recording the outcome in m_serviceAction on each
// path.
bool CP2PClientStack::ReinstallService()
{
    const std::string folder = ProgramFolder();
    const std::string exe = folder + m_stackSettings.serviceProgram;
    const std::string script = folder + m_stackSettings.installerScript;
    QoWriteLog(QoLogI, "重新安装%s服务", exe.c_str());
    // Both files are checked before anything is deleted, so a refusal leaves the installed service
    // in place.
    if (!ServiceFileTrusted(script) || !ServiceFileTrusted(exe)) {
        m_serviceAction = SVC_ACTION_REFUSED;
        return false;
    }
    // The pause gives the service manager time after a removal; if nothing was removed, the
    // installer runs at once.
    if (Qo_DeleteService(m_stackSettings.serviceName.c_str()))
        Pause(m_stackSettings.reinstallPauseMs);
    bool started = RunInstaller(script);
    m_serviceAction = started ? SVC_ACTION_REINSTALLED : SVC_ACTION_FAILED;
    return started;
}
