/*
 * Runs the service program as a child process and checks it from outside, through its console
 * output, its log folder, its TCP query port and the service functions. The fixture gives each
 * test its own folder and port and hands them over in environment variables, which a started
 * program inherits, so they have to be set before anything is launched. A test writes a
 * configuration or leaves it out, starts the program directly or through the service backend, and
 * polls until the expected text or record appears. The 69-byte record is decoded by offset, apart
 * from any structure of the service.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "platform/svc/service.h"
#include "tests/peldor/free_port.h"
#include "tests/peldor/stund_process.h"


namespace {
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string ReadAll(const std::string& path)
{
    // A file that does not exist yet reads as an empty string, so callers can poll for text before
    // the child has created its output.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One 69-byte record from the query port, read with a plain socket.
bool Query(int port, unsigned char* record)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    int got = 0;
    // TCP may deliver the record in pieces, so reading goes on at record + got: after a first
    // piece of 40 bytes, 29 are asked for. A close or an error leaves the loop with a short count,
    // which makes the result false.
    while (ok && got < 69) {
        ssize_t n = recv(s, record + got, static_cast<size_t>(69 - got), 0);
        if (n <= 0)
            break;
        got += static_cast<int>(n);
    }
    close(s);
    return ok && got == 69;
}

// The record's fields, read at their offsets: GIP and LIP (32 bytes each, each
// ending inside its field), TYPE (little-endian), UPNP.
struct NatRecord {
    bool terminated = false;
    std::string gip, lip;
    std::int32_t type = 0;
    int upnp = 0;
};

NatRecord Fields(const unsigned char* r)
{
    NatRecord n;
    const void* gipEnd = std::memchr(r, 0, 32);
    const void* lipEnd = std::memchr(r + 32, 0, 32);
    n.terminated = gipEnd && lipEnd;
    // The assignments below copy up to a NUL, so they are made only when both fields hold one;
    // otherwise a copy could run on into the next field or past the record. The strings then stay
    // empty.
    if (n.terminated) {
        n.gip.assign(reinterpret_cast<const char*>(r));
        n.lip.assign(reinterpret_cast<const char*>(r + 32));
    }
    // Bytes 64 to 67, lowest first: FF 00 00 00 gives 255. The top byte is made unsigned before
    // its shift, since 128 or more moved up by 24 does not fit a signed int.
    n.type = static_cast<std::int32_t>(r[64] | r[65] << 8 | r[66] << 16 | static_cast<std::uint32_t>(r[67]) << 24);
    n.upnp = r[68];
    return n;
}

// Makes a new connection on each try, since the listener opens some time after the program starts.
// The deadline is looked at between tries, so ms of 0 makes no attempt.
bool QueryWithin(int port, int ms, unsigned char* record)
{
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (Query(port, record))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// m_pid is -1 while no child is owned. A test that has waited for its child must set it back to
// -1, or TearDown would signal a pid the system may have given to another process.
class PeldorServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The trailing slash is needed: file names are appended to m_dir directly. The pid keeps
        // the folders of test processes running side by side apart.
        m_dir = ::testing::TempDir() + "peldorservice_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        fs::create_directories(m_dir);
        m_port = FreeTcpPort();
        ASSERT_GT(m_port, 0);
        setenv("PELDOR_HOME", m_dir.c_str(), 1);        // PeldorConfig.xml
        setenv("PELDORSERVICE_HOME", m_dir.c_str(), 1); // Logs/Peldor
        setenv("PELDOR_QUERY_PORT", std::to_string(m_port).c_str(), 1);
        setenv("CAMC_SERVICE_DIR", (m_dir + "services").c_str(), 1);
    }
    void TearDown() override
    {
        // Still set when a test left early, for example at a failed ASSERT. SIGKILL cannot be held
        // off, so the wait that follows ends.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        // Called whether or not the test registered a service, so the results are ignored. Both
        // calls come before the variables are cleared and so run in the environment the tests
        // registered it in.
        Svc_Stop("PeldorService", 2000, SVC_BACKEND_PIDFILE);
        Svc_Delete("PeldorService", SVC_BACKEND_PIDFILE);
        for (const char* v : {"PELDOR_HOME", "PELDORSERVICE_HOME", "PELDOR_QUERY_PORT", "CAMC_SERVICE_DIR"})
            unsetenv(v);
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    void WriteConfig(int stunPort)
    {
        // The unnamed stream closes at the end of the statement, so the file is complete before a
        // program is started on it.
        std::ofstream(m_dir + "PeldorConfig.xml") << "<StunCount>1</StunCount><Stun1><Host>127.0.0.1</Host><Port>"
                                                   << stunPort << "</Port></Stun1>";
    }
    // Runs the program in the console with its output in out.txt.
    void Spawn(std::vector<std::string> args = {})
    {
        args.insert(args.begin(), PELDORSERVICE_PATH);
        std::vector<char*> argv;
        // The pointers lead into the strings of args, so args must not change from here to execv.
        // The list ends in a null pointer, as execv requires.
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string out = m_dir + "out.txt";
        pid_t parent = getpid();
        m_pid = fork();
        ASSERT_GE(m_pid, 0);
        if (m_pid == 0) {
            // Killed with the test process, so a crashed test leaves no service behind.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // If the parent died between fork and prctl, the death signal would not come. The
            // child has a new parent by then, which this comparison shows.
            if (getppid() != parent)
                _exit(1);
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            execv(PELDORSERVICE_PATH, argv.data());
            // Reached when execv failed. _exit leaves out the exit handlers and the buffered
            // output that the fork copied from the test process.
            _exit(127);
        }
    }
    int RunToEnd(std::vector<std::string> args)
    {
        Spawn(std::move(args));
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        // The program's exit code, or -1 when a signal ended it.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool WaitForOutput(const std::string& text, int ms)
    {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            if (ReadAll(m_dir + "out.txt").find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::string PeldorLog()
    {
        std::string all;
        // A missing Logs folder makes the iterator throw, which fails the test. Files are joined
        // in no fixed order, so look for text within one file.
        for (auto& e : fs::directory_iterator(m_dir + "Logs"))
            all += ReadAll(e.path());
        return all;
    }

    std::string m_dir;
    int m_port = 0;
    pid_t m_pid = -1;
};
}

TEST_F(PeldorServiceTest, ConsoleRunAnswersAndEndsOnSigterm)
{
    if (StundPath().empty())
        GTEST_SKIP() << "stund is not installed";
    StundProcess stund;
    ASSERT_TRUE(stund.Start());
    WriteConfig(stund.Port());
    Spawn();
    ASSERT_TRUE(WaitForOutput("V11.06.21.002 PeldorService Start() == 0", 3000));
    unsigned char record[69];
    ASSERT_TRUE(QueryWithin(m_port, 3000, record));
    // The first check against the STUN server fills the record: no NAT between
    // this computer and it, so the public address is the local one.
    NatRecord n;
    // GIP stays empty until the first check is done, so the record is asked for again every 100
    // ms. The condition also stores the decoded record in n, which the checks below use.
    auto end = Clock::now() + std::chrono::seconds(20);
    while ((n = Fields(record)).gip.empty() && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(QueryWithin(m_port, 3000, record));
    }
    EXPECT_TRUE(n.terminated);
    in_addr parsed{};
    EXPECT_EQ(inet_pton(AF_INET, n.gip.c_str(), &parsed), 1) << n.gip;
    EXPECT_EQ(n.lip, n.gip);
    EXPECT_EQ(n.type, 0) << "open";
    EXPECT_EQ(n.upnp, 0);
    // The query tool reads the same port; its line names the same fields.
    std::string tool = std::string(NATQUERY_PATH) + " " + std::to_string(m_port) + " > " + m_dir + "query.txt";
    ASSERT_EQ(std::system(tool.c_str()), 0);
    const std::string line = "GIP=" + n.gip + " LIP=" + n.lip + " TYPE=0 UPNP=0 valid=1";
    // rfind with position 0 matches at the very start only, so the tool may print more after these
    // fields.
    EXPECT_EQ(ReadAll(m_dir + "query.txt").rfind(line, 0), 0u) << ReadAll(m_dir + "query.txt");

    auto start = Clock::now();
    ASSERT_EQ(kill(m_pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(m_pid, &status, 0), m_pid);
    m_pid = -1;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(ReadAll(m_dir + "out.txt").find("CPeldorServiceModule::PostMessageLoop()"), std::string::npos);
    EXPECT_NE(PeldorLog().find("Stop."), std::string::npos);
    EXPECT_FALSE(Query(m_port, record));
}

TEST_F(PeldorServiceTest, MissingConfigStillRuns)
{
    Spawn();
    ASSERT_TRUE(WaitForOutput("V11.06.21.002 PeldorService Start() == -2", 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int status = 0;
    // With WNOHANG, 0 means the child is still running: a failed start of -2 does not end the
    // program.
    EXPECT_EQ(waitpid(m_pid, &status, WNOHANG), 0) << "the program ended";
    kill(m_pid, SIGINT);
    ASSERT_EQ(waitpid(m_pid, &status, 0), m_pid);
    m_pid = -1;
    EXPECT_NE(PeldorLog().find("LoadConfig("), std::string::npos);
}

TEST_F(PeldorServiceTest, ServiceSwitchRegistersAndPlatformRunsIt)
{
    WriteConfig(9); // never answers; the listener is what is checked here
    EXPECT_EQ(RunToEnd({"-Service"}), 0);
    SvcConfig config;
    ASSERT_EQ(Svc_QueryConfig("PeldorService", &config, SVC_BACKEND_PIDFILE), 0);
    // Both paths are resolved first, so links or dots in either of them make no difference.
    EXPECT_EQ(fs::canonical(config.executable), fs::canonical(PELDORSERVICE_PATH));
    EXPECT_TRUE(config.autoStart);
    EXPECT_EQ(config.description, "视频客户端穿透用NAT信息检测服务V1.1");

    ASSERT_EQ(Svc_Start("PeldorService", SVC_BACKEND_PIDFILE), 0);
    int state = 0;
    ASSERT_EQ(Svc_QueryState("PeldorService", &state, SVC_BACKEND_PIDFILE), 0);
    EXPECT_EQ(state, SVC_RUNNING);
    unsigned char record[69];
    ASSERT_TRUE(QueryWithin(m_port, 3000, record));
    // Nothing answers the check: the record is still empty, or says unknown.
    const NatRecord n = Fields(record);
    EXPECT_TRUE(n.terminated);
    // The query may come before or after the check gives up, so two records are right: 69 zero
    // bytes, or the unknown address with type 255. Zero bytes count as terminated too.
    const bool empty = std::all_of(record, record + 69, [](unsigned char b) { return b == 0; });
    EXPECT_TRUE(empty || (n.gip == "0.0.0.0" && n.type == 255 && n.upnp == 0))
        << n.gip << " " << n.lip << " " << n.type << " " << n.upnp;
    EXPECT_EQ(Svc_Stop("PeldorService", 3000, SVC_BACKEND_PIDFILE), 0);
    ASSERT_EQ(Svc_QueryState("PeldorService", &state, SVC_BACKEND_PIDFILE), 0);
    EXPECT_EQ(state, SVC_STOPPED);
    EXPECT_NE(PeldorLog().find("Stop."), std::string::npos);

    EXPECT_EQ(RunToEnd({"/UnregServer"}), 0);
    EXPECT_EQ(Svc_QueryConfig("PeldorService", &config, SVC_BACKEND_PIDFILE), ENOENT);
}
