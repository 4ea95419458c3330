/*
 * Tests service registration and control: which names are accepted, the systemd unit text, and a
 * full life cycle on the pidfile backend with /bin/sleep as a real process. The fixture points the
 * backend at a temporary directory through an environment variable, which must be set before the
 * first call. Expected results are 0 or an errno value, and the state is queried separately.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/svc/service.h"

namespace {
class PidfileService : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name make the directory distinct, so parallel runs do not see each
        // other's services.
        m_dir = ::testing::TempDir() + "svc_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        setenv("CAMC_SERVICE_DIR", m_dir.c_str(), 1);
    }
    void TearDown() override
    {
        // Stopping comes before deleting so no sleep process outlives its registration. The
        // results are ignored, since a test may already have stopped or removed the service. The
        // leftover files go next because rmdir needs an empty directory.
        Svc_Stop("SleepSvc", 2000, SVC_BACKEND_PIDFILE);
        Svc_Delete("SleepSvc", SVC_BACKEND_PIDFILE);
        unsetenv("CAMC_SERVICE_DIR");
        for (const char* f : {"/SleepSvc.service", "/SleepSvc.pid", "/SleepSvc.stopping"})
            unlink((m_dir + f).c_str());
        rmdir(m_dir.c_str());
    }
    // Sleeping 30 seconds outlasts the waits in these tests, yet the process ends by itself if one
    // is left behind.
    SvcConfig Sleeper()
    {
        SvcConfig c;
        c.name = "SleepSvc";
        c.displayName = "Sleep service";
        c.description = "sleeps";
        c.executable = "/bin/sleep";
        c.arguments = {"30"};
        return c;
    }
    int State()
    {
        int state = 0;
        EXPECT_EQ(Svc_QueryState("SleepSvc", &state, SVC_BACKEND_PIDFILE), 0);
        return state;
    }
    std::string m_dir;
};
}

TEST(ServiceNames, OnlyPlainNames)
{
    // Path separators, "..", spaces and line breaks are refused. A single dot inside a name is
    // fine, as "a-b_c.d" below shows, while "x..y" is not.
    for (const char* bad : {"", ".", "..", "a/b", "../x", "a b", "x..y", "name\n"})
        EXPECT_FALSE(Svc_ValidName(bad)) << bad;
    for (const char* good : {"PeldorService", "a-b_c.d", "X1"})
        EXPECT_TRUE(Svc_ValidName(good)) << good;
}

TEST(ServiceNames, SystemdUnitQuotesEveryWord)
{
    SvcConfig c;
    c.name = "PeldorService";
    c.description = "probe";
    c.executable = "/opt/cam client/peldorservice";
    c.arguments = {"a\"b", "50%"};
    std::string unit = Svc_SystemdUnit(c);
    // Each word is quoted so the space in the path does not split it. The inner quote gets a
    // backslash, and % is doubled because systemd would otherwise expand it as a specifier: 50%
    // becomes 50%%.
    EXPECT_NE(unit.find("ExecStart=\"/opt/cam client/peldorservice\" \"a\\\"b\" \"50%%\"\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("Environment=CAMC_SERVICE_NAME=PeldorService\n"), std::string::npos);
}

TEST_F(PidfileService, InstallQueryDelete)
{
    SvcConfig bad = Sleeper();
    bad.executable = "relative/path";
    EXPECT_EQ(Svc_Install(bad, SVC_BACKEND_PIDFILE), EINVAL);
    // Starting again from a good configuration leaves the name as the one fault being tested.
    bad = Sleeper();
    bad.name = "../escape";
    EXPECT_EQ(Svc_Install(bad, SVC_BACKEND_PIDFILE), EINVAL);

    SvcConfig c = Sleeper();
    c.autoStart = true;
    ASSERT_EQ(Svc_Install(c, SVC_BACKEND_PIDFILE), 0);
    // Reads the registration back into a fresh object, so the values must have survived being
    // stored.
    SvcConfig back;
    ASSERT_EQ(Svc_QueryConfig("SleepSvc", &back, SVC_BACKEND_PIDFILE), 0);
    EXPECT_EQ(back.executable, "/bin/sleep");
    EXPECT_EQ(back.arguments, std::vector<std::string>{"30"});
    EXPECT_EQ(back.description, "sleeps");
    EXPECT_TRUE(back.autoStart);
    EXPECT_EQ(State(), SVC_STOPPED);
    EXPECT_EQ(Svc_Delete("SleepSvc", SVC_BACKEND_PIDFILE), 0);
    int state = 0;
    // After deletion a query and a start both report ENOENT, as for a service that was never
    // installed.
    EXPECT_EQ(Svc_QueryState("SleepSvc", &state, SVC_BACKEND_PIDFILE), ENOENT);
    EXPECT_EQ(Svc_Start("SleepSvc", SVC_BACKEND_PIDFILE), ENOENT);
}

TEST_F(PidfileService, StartQueryStop)
{
    ASSERT_EQ(Svc_Install(Sleeper(), SVC_BACKEND_PIDFILE), 0);
    ASSERT_EQ(Svc_Start("SleepSvc", SVC_BACKEND_PIDFILE), 0);
    int state = State();
    // Allows up to 40 waits of 25 ms, about one second, for the start to settle.
    for (int i = 0; i < 40 && state == SVC_START_PENDING; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        state = State();
    }
    EXPECT_EQ(state, SVC_RUNNING);
    EXPECT_EQ(Svc_Start("SleepSvc", SVC_BACKEND_PIDFILE), EALREADY);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Svc_Stop("SleepSvc", 3000, SVC_BACKEND_PIDFILE), 0);
    // Finishing well inside the 3000 ms limit shows that Stop returns once the process has gone,
    // without sitting out its timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(State(), SVC_STOPPED);
    EXPECT_EQ(Svc_Stop("SleepSvc", 100, SVC_BACKEND_PIDFILE), ESRCH);
}

TEST_F(PidfileService, MissingProgramFailsToStart)
{
    SvcConfig c = Sleeper();
    c.executable = "/nonexistent/program";
    ASSERT_EQ(Svc_Install(c, SVC_BACKEND_PIDFILE), 0);
    // The missing program is reported by Start itself, not discovered later through the state.
    EXPECT_EQ(Svc_Start("SleepSvc", SVC_BACKEND_PIDFILE), ENOENT);
    EXPECT_EQ(State(), SVC_STOPPED);
}

TEST_F(PidfileService, AReusedPidCountsAsStopped)
{
    ASSERT_EQ(Svc_Install(Sleeper(), SVC_BACKEND_PIDFILE), 0);
    // The pidfile names a live process that is not the registered program: us.
    std::ofstream(m_dir + "/SleepSvc.pid") << getpid() << "\n";
    // A live process id is not enough: it must also be running the registered program. Otherwise
    // Stop would signal this test process.
    EXPECT_EQ(State(), SVC_STOPPED);
    EXPECT_EQ(Svc_Stop("SleepSvc", 100, SVC_BACKEND_PIDFILE), ESRCH); // and we are still here
}
