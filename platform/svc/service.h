// The service control manager stand-in: register, remove, query, start and
// stop a background program by name. Two back ends: a pidfile one (machines
// without systemd: a registration record file per service, start by fork/exec
// in a new session, state from the pid's liveness and executable path, stop by
// SIGTERM) and a systemd one (PID 1 is systemd: a unit file and systemctl).
//
// Threads: calls may come from any thread; they share only files, which each
// call reads or replaces whole.
#pragma once

#include <string>
#include <vector>

// Service states, numbered as the original platform numbers them.
enum SvcState {
    SVC_STOPPED = 1,
    SVC_START_PENDING = 2,
    SVC_STOP_PENDING = 3,
    SVC_RUNNING = 4,
};

enum SvcBackend { SVC_BACKEND_PIDFILE, SVC_BACKEND_SYSTEMD };

struct SvcConfig {
    std::string name;        // letters, digits, '_', '-', '.'; no path
    std::string displayName;
    std::string description;
    std::string executable;  // absolute path
    std::vector<std::string> arguments;
    bool autoStart = false;
};

// Results: 0, or an errno value (ENOENT: no such service, EEXIST: already
// registered, EALREADY: already running, EINVAL: a bad name or path ...).
SvcBackend Svc_DefaultBackend();
int Svc_Install(const SvcConfig& config, SvcBackend backend = Svc_DefaultBackend());
int Svc_Delete(const std::string& name, SvcBackend backend = Svc_DefaultBackend());
int Svc_QueryConfig(const std::string& name, SvcConfig* out, SvcBackend backend = Svc_DefaultBackend());
int Svc_QueryState(const std::string& name, int* state, SvcBackend backend = Svc_DefaultBackend());
int Svc_Start(const std::string& name, SvcBackend backend = Svc_DefaultBackend());
// Sends the stop request and waits up to waitMs for the program to end.
int Svc_Stop(const std::string& name, int waitMs = 5000, SvcBackend backend = Svc_DefaultBackend());

// Where the pidfile back end keeps its records: $CAMC_SERVICE_DIR, else
// /var/lib/camclient/services for root, else $XDG_STATE_HOME (or
// ~/.local/state)/camclient/services.
std::string Svc_RecordFolder();
// A started program finds its service name in this environment variable.
constexpr const char* kSvcNameVariable = "CAMC_SERVICE_NAME";

bool Svc_ValidName(const std::string& name);
// The systemd unit text for a configuration (for the systemd back end and its tests).
std::string Svc_SystemdUnit(const SvcConfig& config);
