// The service check against the real service: no service answering installs and
// starts PeldorService through Peldor.sh and platform/svc (pidfile back end); a
// second program that finds it running keeps it; an installer that others may
// write is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "p2p_test_util.h"
#include "peldor/peldor.h"
#include "platform/svc/service.h"
#include "ruviru/p2p/p2p_client_stack.h"
#include "tests/peldor/free_port.h"
#include "tests/peldor/stund_process.h"

// Each test gets its own folder holding copies of the real service, svc tool and installer script,
// and environment variables point the service code at that folder. A test then opens a stack in
// this process or runs a child program, and judges the outcome by the stack's service action, the
// recorded log and the state the pidfile back end reports. The variables must be set before a
// stack opens or a child starts, because children receive environ as it stands at the spawn. One
// stund process serves the whole suite.
extern char** environ;

namespace {
namespace fs = std::filesystem;
const char kService[] = "PeldorService";

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a program to its end; its standard output.
std::string RunProgram(const std::vector<std::string>& args)
{
    // The name varies only by process, so calls must not overlap; each call truncates the file and
    // unlinks it afterwards. Because the output goes to a file and not a pipe, a background
    // process that keeps descriptor 1 open cannot hold up the read.
    std::string out = ::testing::TempDir() + "child_out_" + std::to_string(getpid());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // argv needs writable char pointers. They point into this copy, which must stay unchanged
    // until the spawn returns.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return "spawn failed";
    int status = 0;
    // Waiting first means the program has finished writing before its output is read. The exit
    // status is not passed on.
    waitpid(pid, &status, 0);
    std::string text = ReadAll(out);
    unlink(out.c_str());
    return text;
}

void Copy(const std::string& from, const std::string& to, mode_t mode)
{
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    // Set outright because the installer check depends on the mode, and chmod, unlike file
    // creation, ignores the umask.
    chmod(to.c_str(), mode);
}

class ServiceInstall : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_stund = new StundProcess;
        ASSERT_TRUE(s_stund->Start()) << "stund (package stun-server) must be installed";
    }
    static void TearDownTestSuite()
    {
        delete s_stund;
        s_stund = nullptr;
    }
    void SetUp() override
    {
        p2ptest::LogRecorder::Get(); // before any stack thread logs
        // Process id and test name keep runs apart. The closing slash matters, since file names
        // are appended directly.
        m_dir = ::testing::TempDir() + "ruviru_svc_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        fs::create_directories(m_dir);
        chmod(m_dir.c_str(), 0755);
        Copy(PELDORSERVICE_PATH, m_dir + "peldorservice", 0755);
        Copy(CAMC_SVC_PATH, m_dir + "camc-svc", 0755);
        Copy(std::string(CAMC_SOURCE_DIR) + "/peldorservice/Peldor.sh", m_dir + "Peldor.sh", 0755);
        WriteConfig(m_dir, s_stund->Port());
        setenv("PELDOR_HOME", m_dir.c_str(), 1);
        setenv("PELDORSERVICE_HOME", m_dir.c_str(), 1);
        setenv("PELDOR_QUERY_PORT", std::to_string(FreeTcpPort()).c_str(), 1);
        setenv("CAMC_SERVICE_DIR", (m_dir + "services").c_str(), 1);
        m_settings.programFolder = m_dir;
    }
    void TearDown() override
    {
        // Runs while CAMC_SERVICE_DIR still names this test's folder. Results are ignored because
        // a refused install leaves no service to stop.
        Svc_Stop(kService, 3000, SVC_BACKEND_PIDFILE);
        Svc_Delete(kService, SVC_BACKEND_PIDFILE);
        for (const char* v : {"PELDOR_HOME", "PELDORSERVICE_HOME", "PELDOR_QUERY_PORT", "CAMC_SERVICE_DIR"})
            unsetenv(v);
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    static void WriteConfig(const std::string& dir, int stunPort)
    {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a service can read it.
        std::ofstream(dir + "PeldorConfig.xml")
            << "<StunCount>1</StunCount><Stun1><Host>127.0.0.1</Host><Port>" << stunPort << "</Port></Stun1>";
    }
    static bool ServiceState(int want)
    {
        // A failed query counts as "not yet", so this also waits for a service that is still being
        // registered.
        return p2ptest::WaitUntil([&] {
            int state = 0;
            return Svc_QueryState(kService, &state, SVC_BACKEND_PIDFILE) == 0 && state == want;
        });
    }
    static StundProcess* s_stund;
    std::string m_dir;
    P2pStackSettings m_settings;
};
StundProcess* ServiceInstall::s_stund = nullptr;

TEST_F(ServiceInstall, NoServiceAnsweringInstallsAndStartsIt)
{
    {
        p2ptest::LogRecorder& log = p2ptest::FreshLog();
        CP2PClientStack stack;
        stack.SetStackSettings(m_settings);
        ASSERT_TRUE(stack.OpenStack("127.0.0.1", s_stund->Port()));
        EXPECT_EQ(stack.LastServiceAction(), SVC_ACTION_REINSTALLED);
        EXPECT_TRUE(log.Has("安装服务返回 1"));
        EXPECT_TRUE(log.Has("Peldor.sh exit 0"));
        ASSERT_TRUE(ServiceState(SVC_RUNNING));
        SvcConfig config;
        ASSERT_EQ(Svc_QueryConfig(kService, &config, SVC_BACKEND_PIDFILE), 0);
        // The temporary folder may be reached through a symbolic link, so the expected path is
        // resolved before comparing.
        EXPECT_EQ(config.executable, fs::canonical(m_dir + "peldorservice").string());

        // Its record, once its first pass is done, is what the stack reads.
        S_NatInfo n{};
        // An answer alone is not enough: before its first pass the service replies with an empty
        // GIP.
        ASSERT_TRUE(p2ptest::WaitUntil([&] { return Peldor_GetNatInfoBySock(&n) && n.GIP[0]; }, 20000));
        // This is the same recorder as log, now emptied, so the checks below see only lines
        // written from here on.
        p2ptest::LogRecorder& later = p2ptest::FreshLog();
        stack.NatChangeCheck();
        char line[160];
        std::snprintf(line, sizeof line, "[ OK ] Peldor_GetNatInfoBySock(.) T=%d, UPNP=%d, %s=>%s.", n.TYPE, n.UPNP,
                      n.LIP, n.GIP);
        EXPECT_TRUE(later.Has(line)) << line;
        EXPECT_FALSE(later.Has("Peldor_GetNatInfo() ==>")) << "no in-process check once the service answers";
        EXPECT_STREQ(stack.LastNatInfo().GIP, n.GIP);
    }
    EXPECT_TRUE(ServiceState(SVC_RUNNING)) << "the service outlives the stack";
}

TEST_F(ServiceInstall, ASecondProgramKeepsARunningServiceWithAnEmptyFirstAnswer)
{
    // The service checks against a STUN port where nothing answers, so its
    // answer stays the 69 zero bytes of a service without a first pass.
    const std::string silent = m_dir + "silent/";
    fs::create_directories(silent);
    WriteConfig(silent, FreeTcpPort());
    setenv("PELDOR_HOME", silent.c_str(), 1);
    // Empty output also rules out a failed spawn, which would give "spawn failed".
    ASSERT_EQ(RunProgram({m_dir + "Peldor.sh"}), "");
    // The running service keeps the environment it was started with, so switching back affects
    // only later readers of the variable.
    setenv("PELDOR_HOME", m_dir.c_str(), 1);
    ASSERT_TRUE(ServiceState(SVC_RUNNING));
    S_NatInfo n{};
    ASSERT_TRUE(p2ptest::WaitUntil([&] { return Peldor_GetNatInfoBySock(&n); }));
    EXPECT_EQ(n.GIP[0], 0);
    // A reinstall or restart would write a new process id, so comparing this text later shows that
    // the same process survived.
    const std::string pid = ReadAll(m_dir + "services/PeldorService.pid");
    ASSERT_FALSE(pid.empty());

    EXPECT_EQ(RunProgram({STACK_CHILD_PATH, m_dir, std::to_string(s_stund->Port())}),
              "open=1 action=" + std::to_string(SVC_ACTION_KEPT) + "\n");
    EXPECT_EQ(ReadAll(m_dir + "services/PeldorService.pid"), pid) << "not reinstalled, not restarted";
    EXPECT_TRUE(ServiceState(SVC_RUNNING));
}

TEST_F(ServiceInstall, FilesOthersMayWriteAreRefused)
{
    for (const char* file : {"Peldor.sh", "peldorservice"}) {
        SCOPED_TRACE(file);
        // 0775 adds write for the group and 0757 write for others; each must be refused on its
        // own.
        for (mode_t mode : {0775, 0757}) {
            // Both files are reset so that exactly one is at fault; otherwise Peldor.sh would
            // still be writable when peldorservice is tried.
            chmod((m_dir + "Peldor.sh").c_str(), 0755);
            chmod((m_dir + "peldorservice").c_str(), 0755);
            chmod((m_dir + file).c_str(), mode);
            p2ptest::LogRecorder& log = p2ptest::FreshLog();
            CP2PClientStack stack;
            stack.SetStackSettings(m_settings);
            // A refusal does not fail the open: the stack still opens, and only its service action
            // tells the difference.
            ASSERT_TRUE(stack.OpenStack("127.0.0.1", s_stund->Port()));
            EXPECT_EQ(stack.LastServiceAction(), SVC_ACTION_REFUSED);
            EXPECT_TRUE(log.Has(std::string(file) + " refused"));
            EXPECT_FALSE(log.Has("安装服务返回")) << "nothing was run";
            int state = 0;
            // ENOENT shows that the service was never registered, not merely that it is stopped.
            EXPECT_EQ(Svc_QueryState(kService, &state, SVC_BACKEND_PIDFILE), ENOENT);
        }
    }
}

} // namespace
