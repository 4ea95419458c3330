/*
 * Registers, starts, stops and queries background programs, through systemd units or through its
 * own record files and pidfiles. The public functions check the name, then either run systemctl or
 * work in the record folder; most report 0 or an errno value. In the pidfile way, a record tells
 * what to run, a pidfile which process was started, and a marker file that a stop was asked for.
 * State is worked out from these files and /proc at each call, so separate processes can manage
 * the same service if they resolve the same folder.
 */
#include "platform/svc/service.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {
constexpr int kPollMs = 50;

bool MakeDirs(const std::string& path)
{
    std::string partial;
    std::stringstream parts(path);
    std::string piece;
    if (!path.empty() && path[0] == '/')
        partial = "/";
    // Creates one level at a time: "/a//b" gives "/a/" and then "/a/b/", the empty piece being
    // skipped. A level that exists already is fine, which lets repeated installs pass.
    while (std::getline(parts, piece, '/')) {
        if (piece.empty())
            continue;
        partial += piece + "/";
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

std::string RecordPath(const std::string& name) { return Svc_RecordFolder() + "/" + name + ".service"; }
std::string PidPath(const std::string& name) { return Svc_RecordFolder() + "/" + name + ".pid"; }
std::string StoppingPath(const std::string& name) { return Svc_RecordFolder() + "/" + name + ".stopping"; }

// Writes the file under a temporary name and renames it, so readers see a whole file.
bool WriteWhole(const std::string& path, const std::string& text)
{
    // The temporary file lies beside the target, because rename replaces a file in one step only
    // within one file system.
    std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        if (!out)
            return false;
        out << text;
        if (!out)
            return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// One "key=value" per line; values may not hold line breaks.
bool CleanValue(const std::string& v) { return v.find('\n') == std::string::npos && v.find('\r') == std::string::npos; }

// Returns ENOENT for an unregistered service and EINVAL for a record without a program. *out is
// written only on success.
int ReadRecord(const std::string& name, SvcConfig* out)
{
    std::ifstream in(RecordPath(name));
    if (!in)
        return ENOENT;
    SvcConfig c;
    c.name = name;
    std::string line;
    while (std::getline(in, line)) {
        // Only the first '=' splits the line, so "arg=--port=80" gives the key "arg" and the value
        // "--port=80". Repeated arg lines keep their order.
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "display")
            c.displayName = value;
        else if (key == "description")
            c.description = value;
        else if (key == "exec")
            c.executable = value;
        else if (key == "arg")
            c.arguments.push_back(value);
        else if (key == "start")
            c.autoStart = value == "auto";
    }
    if (c.executable.empty())
        return EINVAL;
    *out = c;
    return 0;
}

pid_t ReadPid(const std::string& name)
{
    std::ifstream in(PidPath(name));
    long pid = 0;
    // kill treats 0 and negative numbers as process groups, and 1 is init, so none of these may
    // come out of a damaged pidfile as a pid to signal.
    if (!(in >> pid) || pid <= 1 || pid > INT_MAX)
        return -1;
    return static_cast<pid_t>(pid);
}

// The pid runs the registered program (not a reused pid, not a zombie).
bool RunsProgram(pid_t pid, const std::string& executable)
{
    if (pid <= 1 || (kill(pid, 0) != 0 && errno != EPERM))
        return false;
    char exe[PATH_MAX];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink adds no terminator, hence the byte kept free. The link cannot be read for a zombie,
    // which then counts as not running.
    ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
    if (n <= 0)
        return false;
    exe[n] = '\0';
    char real[PATH_MAX];
    // /proc shows the path with symbolic links resolved, so the registered path is resolved too
    // before they are compared.
    std::string want = realpath(executable.c_str(), real) ? real : executable;
    return want == exe;
}

// Unlike RunsProgram, this does not ask which program has the pid. The exe test rules out zombies,
// for which kill still succeeds.
bool Alive(pid_t pid) { return pid > 1 && (kill(pid, 0) == 0 || errno == EPERM) && access(("/proc/" + std::to_string(pid) + "/exe").c_str(), F_OK) == 0; }

// *state is set only when 0 is returned. Life is tested before the marker, so a marker left by a
// stop that timed out no longer counts once the program has ended.
int PidfileState(const std::string& name, int* state)
{
    SvcConfig c;
    int rc = ReadRecord(name, &c);
    if (rc != 0)
        return rc;
    pid_t pid = ReadPid(name);
    if (pid < 0 || !Alive(pid)) {
        *state = SVC_STOPPED;
        return 0;
    }
    if (!RunsProgram(pid, c.executable)) {
        // The pidfile is written once exec succeeded, so another program on
        // that pid means ours ended and the pid was reused.
        *state = SVC_STOPPED;
        return 0;
    }
    *state = access(StoppingPath(name).c_str(), F_OK) == 0 ? SVC_STOP_PENDING : SVC_RUNNING;
    return 0;
}

// Launches the program through two forks and waits until exec has succeeded or failed, so an exec
// error such as ENOENT reaches the caller as the return value.
int PidfileStart(const std::string& name)
{
    SvcConfig c;
    int rc = ReadRecord(name, &c);
    if (rc != 0)
        return rc;
    int state = SVC_STOPPED;
    PidfileState(name, &state);
    // A program that is still stopping also gives EALREADY, so two copies do not overlap.
    if (state != SVC_STOPPED)
        return EALREADY;
    std::vector<std::string> args;
    args.push_back(c.executable);
    args.insert(args.end(), c.arguments.begin(), c.arguments.end());
    // The pointers are taken only after args is complete: adding a string could move the others
    // and leave pointers into freed memory. args must also live until the exec.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string marker = std::string(kSvcNameVariable) + "=" + name;
    // Built before fork: the child only calls what is safe after a fork.
    std::vector<char*> envp;
    // An inherited name variable is dropped, so a service started from within another service sees
    // only its own name.
    std::string prefix = std::string(kSvcNameVariable) + "=";
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0)
            envp.push_back(*e);
    envp.push_back(marker.data());
    envp.push_back(nullptr);

    // pidPipe brings back the pid of the grandchild, which the parent cannot learn from its own
    // fork. execPipe carries the errno of a failed exec. Close-on-exec closes its write end when
    // exec succeeds, so silence followed by EOF means success.
    int pidPipe[2], execPipe[2];
    if (pipe2(pidPipe, O_CLOEXEC) != 0)
        return errno;
    if (pipe2(execPipe, O_CLOEXEC) != 0) {
        int e = errno;
        close(pidPipe[0]);
        close(pidPipe[1]);
        return e;
    }
    pid_t child = fork();
    if (child < 0) {
        int e = errno;
        close(pidPipe[0]), close(pidPipe[1]), close(execPipe[0]), close(execPipe[1]);
        return e;
    }
    if (child == 0) {
        // A new session, then a second fork so that the program is nobody's child here.
        setsid();
        // The grandchild does not lead the session, so opening a terminal cannot give it a
        // controlling one.
        pid_t grandchild = fork();
        // This branch is the middle process. It also sends the -1 of a failed fork, which the
        // parent turns into ECHILD.
        if (grandchild != 0) {
            (void)!write(pidPipe[1], &grandchild, sizeof grandchild);
            _exit(grandchild > 0 ? 0 : 1);
        }
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0), dup2(null, 1), dup2(null, 2);
            // If open returned 0, 1 or 2, that descriptor is itself a standard stream now and must
            // stay open.
            if (null > 2)
                close(null);
        }
        execve(c.executable.c_str(), argv.data(), envp.data());
        int e = errno;
        (void)!write(execPipe[1], &e, sizeof e);
        // _exit skips the exit handlers and stream buffers copied from the parent, which must not
        // run or be flushed twice.
        _exit(127);
    }
    // The parent drops its write ends before reading; with its own copy of execPipe's end open,
    // the read below would never see EOF.
    close(pidPipe[1]);
    close(execPipe[1]);
    pid_t program = -1;
    ssize_t got = read(pidPipe[0], &program, sizeof program);
    close(pidPipe[0]);
    int status = 0;
    // Reaps the middle process, which exits at once; otherwise each start would leave a zombie.
    waitpid(child, &status, 0);
    int execError = 0;
    ssize_t failed = read(execPipe[0], &execError, sizeof execError); // EOF once exec succeeded
    close(execPipe[0]);
    if (got != sizeof program || program <= 0)
        return ECHILD;
    if (failed == sizeof execError)
        return execError ? execError : ENOEXEC;
    // A marker from an earlier stop would make the new program look as if it were stopping.
    unlink(StoppingPath(name).c_str());
    if (!WriteWhole(PidPath(name), std::to_string(program) + "\n")) {
        // Without a pidfile no later stop could find the program, so it is not left running.
        kill(program, SIGTERM);
        return EIO;
    }
    return 0;
}

// Sends SIGTERM and waits for the end; it does not go on to SIGKILL. ESRCH means that the
// registered program was not running.
int PidfileStop(const std::string& name, int waitMs)
{
    SvcConfig c;
    int rc = ReadRecord(name, &c);
    if (rc != 0)
        return rc;
    pid_t pid = ReadPid(name);
    // The program is compared before signalling, so a process that has since been given the same
    // pid is not hit.
    if (pid < 0 || !RunsProgram(pid, c.executable)) {
        unlink(PidPath(name).c_str());
        return ESRCH;
    }
    // Written before the signal, so that a query made during the wait already reports a pending
    // stop.
    WriteWhole(StoppingPath(name), "");
    if (kill(pid, SIGTERM) != 0)
        return errno;
    // Counts sleeps, not clock time: waitMs 120 allows sleeps at 0, 50 and 100, about 150 ms in
    // all. With 0 the signal is sent and the result is checked at once.
    for (int waited = 0; waited < waitMs; waited += kPollMs) {
        if (!Alive(pid))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    // The pidfile and the marker stay, so the state reads as pending and a later stop can try
    // again.
    if (Alive(pid))
        return ETIMEDOUT;
    unlink(PidPath(name).c_str());
    unlink(StoppingPath(name).c_str());
    return 0;
}

// systemctl with a fixed argument vector; its exit code.
int Systemctl(std::vector<std::string> args, std::string* output = nullptr)
{
    // The arguments go to the program one by one without a shell, so nothing in them is expanded
    // or split.
    args.insert(args.begin(), "systemctl");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "systemctl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copy; while this one stayed open, the read loop would not end.
    close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    // Output is drained before waitpid, as a child blocked on a full pipe would never exit.
    while (rc == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (output)
        *output = text;
    // -1 stands for an end by signal, as it does above for a systemctl that could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string UnitPath(const std::string& name) { return "/etc/systemd/system/" + name + ".service"; }

// systemd's quoting for one ExecStart word.
std::string UnitQuote(const std::string& word)
{
    std::string q = "\"";
    for (char ch : word) {
        if (ch == '"' || ch == '\\')
            q += '\\';
        // systemd expands % sequences in ExecStart, and a doubled one stands for the character
        // itself. The word 5%"x comes out as "5%%\"x".
        if (ch == '%')
            q += '%';
        q += ch;
    }
    return q + "\"";
}
}

bool Svc_ValidName(const std::string& name)
{
    // The name becomes part of file names. At 200 characters the longest, ending in
    // ".stopping.tmp", has 213, below the usual limit of 255.
    if (name.empty() || name.size() > 200 || name == "." || name == "..")
        return false;
    // Slashes are not in the permitted set, so a name cannot point into another folder. The
    // unsigned type matters because isalnum is undefined for negative values.
    for (unsigned char ch : name)
        if (!std::isalnum(ch) && ch != '_' && ch != '-' && ch != '.')
            return false;
    return name.find("..") == std::string::npos;
}

SvcBackend Svc_DefaultBackend()
{
    // Process 1 is the init system. If its name cannot be read, the string stays empty and the
    // pidfile way is chosen.
    std::ifstream comm("/proc/1/comm");
    std::string init;
    std::getline(comm, init);
    return init == "systemd" ? SVC_BACKEND_SYSTEMD : SVC_BACKEND_PIDFILE;
}

// The first match wins: the override variable, root's fixed folder, XDG_STATE_HOME, then HOME. An
// empty variable counts as unset. Root and an ordinary user thus normally see different sets of
// services.
std::string Svc_RecordFolder()
{
    const char* dir = std::getenv("CAMC_SERVICE_DIR");
    if (dir && *dir)
        return dir;
    if (geteuid() == 0)
        return "/var/lib/camclient/services";
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state)
        return std::string(state) + "/camclient/services";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "/tmp") + "/.local/state/camclient/services";
}

// Values go into the unit line by line, so they must be free of line breaks; Svc_Install checks
// this before it calls here.
std::string Svc_SystemdUnit(const SvcConfig& c)
{
    std::string exec = UnitQuote(c.executable);
    for (const auto& a : c.arguments)
        exec += " " + UnitQuote(a);
    return "[Unit]\nDescription=" + (c.description.empty() ? c.displayName : c.description) +
           "\n\n[Service]\nType=simple\nExecStart=" + exec + "\nEnvironment=" + kSvcNameVariable + "=" + c.name +
           "\nKillSignal=SIGTERM\n\n[Install]\nWantedBy=multi-user.target\n";
}

int Svc_Install(const SvcConfig& c, SvcBackend backend)
{
    // The path must be absolute, since execve searches no PATH and the started program inherits
    // whatever working folder the caller had.
    if (!Svc_ValidName(c.name) || c.executable.empty() || c.executable[0] != '/' || !CleanValue(c.displayName) ||
        !CleanValue(c.description) || !CleanValue(c.executable))
        return EINVAL;
    for (const auto& a : c.arguments)
        if (!CleanValue(a))
            return EINVAL;
    if (backend == SVC_BACKEND_SYSTEMD) {
        if (!WriteWhole(UnitPath(c.name), Svc_SystemdUnit(c)))
            return EIO;
        // systemd reads unit files into memory, so the new unit must be loaded before it can be
        // enabled.
        if (Systemctl({"daemon-reload"}) != 0)
            return EIO;
        return c.autoStart && Systemctl({"enable", c.name + ".service"}) != 0 ? EIO : 0;
    }
    if (!MakeDirs(Svc_RecordFolder()))
        return errno ? errno : EIO;
    // These keys are the ones ReadRecord looks for; change both together. Installing again under
    // the same name replaces the record.
    std::string text = "display=" + c.displayName + "\ndescription=" + c.description + "\nexec=" + c.executable + "\n";
    for (const auto& a : c.arguments)
        text += "arg=" + a + "\n";
    text += std::string("start=") + (c.autoStart ? "auto" : "demand") + "\n";
    return WriteWhole(RecordPath(c.name), text) ? 0 : EIO;
}

int Svc_Delete(const std::string& name, SvcBackend backend)
{
    if (!Svc_ValidName(name))
        return EINVAL;
    if (backend == SVC_BACKEND_SYSTEMD) {
        if (access(UnitPath(name).c_str(), F_OK) != 0)
            return ENOENT;
        // Must precede the unlink: disable reads the unit's [Install] section to find the links to
        // remove. A running service is not stopped by this.
        Systemctl({"disable", name + ".service"});
        if (unlink(UnitPath(name).c_str()) != 0)
            return errno;
        Systemctl({"daemon-reload"});
        return 0;
    }
    if (unlink(RecordPath(name).c_str()) != 0)
        return errno;
    unlink(StoppingPath(name).c_str());
    // A pidfile of a program that still runs stays, so that it can still be stopped.
    pid_t pid = ReadPid(name);
    if (pid < 0 || !Alive(pid))
        unlink(PidPath(name).c_str());
    return 0;
}

int Svc_QueryConfig(const std::string& name, SvcConfig* out, SvcBackend backend)
{
    if (!Svc_ValidName(name) || !out)
        return EINVAL;
    // For systemd only the unit's existence is reported; *out is left untouched.
    if (backend == SVC_BACKEND_SYSTEMD)
        return access(UnitPath(name).c_str(), F_OK) == 0 ? 0 : ENOENT;
    return ReadRecord(name, out);
}

int Svc_QueryState(const std::string& name, int* state, SvcBackend backend)
{
    if (!Svc_ValidName(name) || !state)
        return EINVAL;
    if (backend == SVC_BACKEND_SYSTEMD) {
        if (access(UnitPath(name).c_str(), F_OK) != 0)
            return ENOENT;
        std::string active;
        // The exit code is ignored because is-active returns non-zero for every state but active;
        // the printed word decides.
        Systemctl({"is-active", name + ".service"}, &active);
        // The text ends in a line break, so only its start is compared. "inactive" does not match,
        // as the search is tied to position 0; it falls through to stopped, as does "failed".
        if (active.rfind("active", 0) == 0)
            *state = SVC_RUNNING;
        else if (active.rfind("activating", 0) == 0 || active.rfind("reloading", 0) == 0)
            *state = SVC_START_PENDING;
        else if (active.rfind("deactivating", 0) == 0)
            *state = SVC_STOP_PENDING;
        else
            *state = SVC_STOPPED;
        return 0;
    }
    return PidfileState(name, state);
}

int Svc_Start(const std::string& name, SvcBackend backend)
{
    if (!Svc_ValidName(name))
        return EINVAL;
    if (backend == SVC_BACKEND_SYSTEMD)
        return Systemctl({"start", name + ".service"}) == 0 ? 0 : EIO;
    return PidfileStart(name);
}

int Svc_Stop(const std::string& name, int waitMs, SvcBackend backend)
{
    if (!Svc_ValidName(name))
        return EINVAL;
    // waitMs has no effect here: systemctl waits for the stop job, under systemd's own time limit.
    if (backend == SVC_BACKEND_SYSTEMD)
        return Systemctl({"stop", name + ".service"}) == 0 ? 0 : EIO;
    return PidfileStop(name, waitMs);
}
