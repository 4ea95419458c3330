#include "tests/peldor/stund_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <random>
#include <vector>


namespace {
// A hand-made Binding Request, so that readiness does not depend on the client code.
bool Answers(int port)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    unsigned char request[20] = {0x00, 0x01, 0x00, 0x00, 0x42};
    bool ok = false;
    if (sendto(s, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == sizeof request) {
        pollfd p{s, POLLIN, 0};
        unsigned char answer[600];
        ok = poll(&p, 1, 200) == 1 && recv(s, answer, sizeof answer, 0) >= 20 && answer[0] == 0x01 && answer[1] == 0x01;
    }
    close(s);
    return ok;
}
}

namespace {
std::string Installed(std::initializer_list<const char*> paths)
{
    for (const char* p : paths)
        if (access(p, X_OK) == 0)
            return p;
    return {};
}
}

std::string StundPath() { return Installed({"/usr/sbin/stund", "/usr/bin/stund"}); }

std::string TurnserverPath() { return Installed({"/usr/bin/turnserver", "/usr/sbin/turnserver"}); }

bool StundProcess::Start()
{
    const bool coturn = m_peer == StunPeer::Coturn;
    std::string path = coturn ? TurnserverPath() : StundPath();
    if (path.empty())
        return false;
    std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 8; ++attempt) {
        int port = 20000 + static_cast<int>(random() % 20000) * 2;
        std::string p = std::to_string(port), o = std::to_string(port + 1);
        std::vector<std::string> args = {path, "-h", "127.0.0.1", "-a", "127.0.0.2", "-p", p, "-o", o};
        if (coturn) {
            // Two listening addresses and the alternate port, or it answers no
            // change request; its own user database in /tmp, no config file.
            m_dbPath = "/tmp/stunpeer_turndb_" + std::to_string(getpid()) + "_" + p;
            args = {path, "-n", "--stun-only", "--no-cli", "--no-tls", "--no-dtls",
                    "--listening-ip=127.0.0.1", "--listening-ip=127.0.0.2",
                    "--listening-port=" + p, "--alt-listening-port=" + o,
                    "--userdb=" + m_dbPath, "--log-file=stdout", "--simple-log"};
        }
        std::vector<const char*> argv;
        for (const std::string& a : args)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        // fork and exec rather than posix_spawn: the child asks to be killed when
        // the test process dies, so a crashed test leaves no server behind.
        pid_t parent = getpid();
        pid_t pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execv(path.c_str(), const_cast<char**>(argv.data()));
            _exit(127);
        }
        m_pid = pid;
        m_port = port;
        // coturn takes a while to come up; an unanswered try costs at most 200 ms.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Answers(port))
                return true;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) { // it could not bind: try other ports
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Stop();
    }
    return false;
}

void StundProcess::Stop()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    if (!m_dbPath.empty())
        unlink(m_dbPath.c_str());
    m_dbPath.clear();
}
