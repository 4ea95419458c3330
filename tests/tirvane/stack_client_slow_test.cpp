// The wire's own time-outs (10 s without progress), in full.
#include "stack_fixture.h"

using namespace stacktest;

namespace {

// Raises the fixture's short wait and age limits to 10 s before a test starts the client, so that
// the bounds below can close in on the longer limits.
class StackRealTimeouts : public StackFixture {
protected:
    StackRealTimeouts()
    {
        settings.waitMs = 10000;
        settings.ageMs = 10000;
        client.SetSettings(settings);
    }
};

TEST_F(StackRealTimeouts, GreetingSpreadOverNineSecondsIsAccepted)
{
    StartServer();
    server->SetGreeting(sim::GreetMode::Split, 9000, 4); // pieces 3 s apart
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(Connect());
    // The lower bound proves that the pieces really were spread out; a greeting sent at once would
    // be accepted too and show nothing.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(8500));
}

TEST_F(StackRealTimeouts, ElevenSecondsOfSilenceFails)
{
    StartServer();
    server->SetGreeting(sim::GreetMode::Split, 11000, 2); // one gap of 11 s
    auto t0 = std::chrono::steady_clock::now();
    std::uint8_t key[32];
    int len;
    EXPECT_FALSE(client.ConnectAndGreet("127.0.0.1", server->Port(), key, &len));
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(9900));
    // The second piece is due only after 11 s, so a failure before 10.9 s must come from the
    // client's own 10 s wait.
    EXPECT_LT(waited, std::chrono::milliseconds(10900));
}

TEST_F(StackRealTimeouts, IdleConnectionLivesAboutTenSeconds)
{
    StartServer();
    Waiter w;
    ASSERT_TRUE(Request(&w));
    ASSERT_TRUE(w.Wait());
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return client.ConnectionCount() == 0; }, 15000));
    auto lived = std::chrono::steady_clock::now() - t0;
    // The clock starts only once the callback has woken this thread, so the measured life may come
    // out a little under 10 s.
    EXPECT_GE(lived, std::chrono::milliseconds(9500));
    Waiter w2;
    ASSERT_TRUE(Request(&w2));
    ASSERT_TRUE(w2.Wait());
    EXPECT_EQ(server->SuccessfulLogins(), 2);
}

} // namespace
