/*
 * Drives a CStackClient over loopback against a simulated account server through login, requests,
 * reuse and ageing of connections, and replies that are malformed or never come. Most tests start
 * both sides with StartServer, script the server's next behaviour, send a request and wait until
 * its callback has landed in a Waiter. The server's own records of logins, requests and accepted
 * sockets then show what really crossed the wire. A connection turns idle only after its callback
 * has returned, so a test that needs the same one again has to poll for it.
 */
#include <thread>

#include "platform/win/debug_output.h"
#include "stack_fixture.h"

using namespace stacktest;
using sim::Misbehaviour;

namespace {

TEST_F(StackFixture, LoginSucceedsWithTheRightPasswordOnly)
{
    StartServer();
    ComPtr ok = Connect("demo123", false);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->keyLength, 16);
    // The key is compared by its length because nothing terminates it in the buffer.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ok->key), 16), "sim-greeting-key");
    EXPECT_FALSE(Connect("wrong"));
    // Only the accepted login is listed; the refused one leaves no entry behind.
    EXPECT_EQ(client.ConnectionCount(), 1u);
    auto logins = server->Logins();
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_TRUE(logins[0].ok);
    EXPECT_EQ(logins[0].account, "demo"); // the server deciphered every field
    EXPECT_EQ(logins[0].passwordMd5, Md5Text("demo123"));
    EXPECT_EQ(logins[0].key, "sim-greeting-key");
    EXPECT_FALSE(logins[1].ok);
    // The failed login's socket was closed.
    EXPECT_TRUE(WaitUntil([&] { return server->ClosedByClient() >= 1; }));
}

TEST_F(StackFixture, GreetingKeyIsEmptyOrCutTo32Bytes)
{
    StartServer();
    server->SetGreetingKey("");
    ComPtr empty = Connect("demo123", false);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->keyLength, 0);
    // This key is 44 bytes long, 12 more than the client keeps, and those 12 must still be taken
    // off the stream.
    server->SetGreetingKey(std::string(40, 'k') + "tail");
    ComPtr longKey = Connect("demo123", false);
    ASSERT_TRUE(longKey); // the rest of the greeting was read, so the login reply lines up
    EXPECT_EQ(longKey->keyLength, 32);
    EXPECT_EQ(server->SuccessfulLogins(), 2);
}

TEST_F(StackFixture, LoginResultIsTheReplyCommandAlone)
{
    StartServer();
    // The forced command overrides the server's own verdict: the right password fails under 0x02
    // and the wrong one passes under 0x82.
    server->ForceLoginReply(0x02);
    EXPECT_FALSE(Connect("demo123"));
    server->ForceLoginReply(0x82);
    EXPECT_TRUE(Connect("wrong"));
}

TEST_F(StackFixture, MissingOrBadKeyFileFailsLoginWithALogLine)
{
    StartServer();
    // A lambda can use a static without capturing it, so the handler below stays captureless and
    // can convert to a plain function pointer.
    static std::string captured;
    captured.clear();
    SetDebugOutputHandler([](const char* text, void*) { captured += text; }, nullptr);
    // The null entry means no file at all; the other has a K1 of a single byte and neither K2 nor
    // K3.
    const char* files[] = {nullptr, "[FIELD_KEYS]\nK1=00\n"};
    for (const char* text : files) {
        // The temporary stream closes at the end of this statement, so the whole text is on disk
        // before Connect needs it. The client is already running by now, so the keys cannot come
        // from a copy read before the start.
        if (text) std::ofstream(settings.settingsFile) << text;
        else std::filesystem::remove(settings.settingsFile);
        captured.clear();
        EXPECT_FALSE(Connect());
        EXPECT_NE(captured.find("login refused: no field keys"), std::string::npos) << captured;
    }
    // Without this the handler would stay installed and go on collecting the output of later
    // tests.
    SetDebugOutputHandler(nullptr, nullptr);
    EXPECT_EQ(server->Logins().size(), 0u); // nothing was sent
}

TEST_F(StackFixture, GreetingNeverSentOrNoServerFails)
{
    StartServer();
    server->SetGreeting(sim::GreetMode::Never);
    std::uint8_t key[32];
    // Starts at 7 so that the check for 0 shows the length is reset even when no greeting comes.
    int len = 7;
    EXPECT_FALSE(client.ConnectAndGreet("127.0.0.1", server->Port(), key, &len));
    EXPECT_EQ(len, 0);
    // Four pieces over 300 ms leave three gaps of 100 ms, against a wait of 1000 ms.
    server->SetGreeting(sim::GreetMode::Split, 300, 4); // gaps well under the wait
    EXPECT_TRUE(client.ConnectAndGreet("127.0.0.1", server->Port(), key, &len));
    // The port is noted while the server is still up, so that the last attempt goes to a port
    // where nobody listens any more.
    int port = server->Port();
    server->Stop();
    EXPECT_FALSE(client.ConnectAndGreet("127.0.0.1", port, key, &len));
}

TEST_F(StackFixture, NothingIsSentBeforeStart)
{
    // The server is built by hand because StartServer would start the client as well, and the
    // refusal under test needs a client that was not started.
    server = std::make_unique<sim::AccountServer>(config);
    ASSERT_TRUE(server->Start());
    std::uint8_t key[32];
    int len;
    EXPECT_FALSE(client.ConnectAndGreet("127.0.0.1", server->Port(), key, &len));
}

TEST_F(StackFixture, RequestRoundTripAndConnectionReuse)
{
    settings.ageMs = 5000; // the connection must not age out between the two requests
    client.SetSettings(settings);
    StartServer();
    Waiter w1;
    ASSERT_TRUE(Request(&w1));
    ASSERT_TRUE(w1.Wait());
    EXPECT_FALSE(w1.r.failed);
    // A reply carries the request's command with the high bit set: 7 | 0x80 = 0x87.
    EXPECT_EQ(w1.r.command, 0x87);
    EXPECT_EQ(w1.r.length, sim::AccountServer::DefaultBodies()[7].size());
    auto reqs = server->Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].type, 4);
    EXPECT_EQ(reqs[0].command, 7);
    EXPECT_EQ(reqs[0].body, "<user /><Account>demo</Account>");
    // Idle again (the connection stays busy until its callback has returned): the
    // next request takes the same connection.
    Waiter w2;
    // Finding a connection also reserves it, so the request goes out in the same step. WaitUntil
    // stops at the first true, so it is sent once.
    ASSERT_TRUE(WaitUntil([&] {
        ComPtr c = client.FindIdleConnection();
        return c && client.SendRequest(c, 4, 7, "demo", Waiter::Callback, &w2);
    }));
    ASSERT_TRUE(w2.Wait());
    EXPECT_EQ(server->Accepted(), 1);
}

TEST_F(StackFixture, IdleConnectionAgesOutAndTheNextRequestLogsInAgain)
{
    StartServer();
    Waiter w1;
    ASSERT_TRUE(Request(&w1));
    ASSERT_TRUE(w1.Wait());
    // The fixture's age limit is 1500 ms, so 6 s leaves ample room on a slow machine.
    ASSERT_TRUE(WaitUntil([&] { return client.ConnectionCount() == 0; }, 6000));
    EXPECT_TRUE(WaitUntil([&] { return server->ClosedByClient() == 1; }));
    Waiter w2;
    ASSERT_TRUE(Request(&w2));
    ASSERT_TRUE(w2.Wait());
    EXPECT_FALSE(w2.r.failed);
    EXPECT_EQ(server->SuccessfulLogins(), 2);
}

TEST_F(StackFixture, SuccessWithoutDataAndNoCallback)
{
    StartServer();
    Waiter w;
    ASSERT_TRUE(Request(&w, 12));
    ASSERT_TRUE(w.Wait());
    // TestCatalogue passes either null or the address of a record, so the pointer value 1 must
    // come from the client itself.
    EXPECT_TRUE(w.r.one);
    // 0x8C with no callback is consumed quietly and the connection comes back.
    ComPtr c;
    ASSERT_TRUE(WaitUntil([&] { return (c = client.FindIdleConnection()) != nullptr; }));
    ASSERT_TRUE(client.SendRequest(c, 4, 12, nullptr, nullptr, nullptr));
    // The request count is tested first, so the connection is not taken again before the server
    // has seen the second request.
    EXPECT_TRUE(WaitUntil([&] { return server->Requests().size() == 2 && (c = client.FindIdleConnection()); }));
    EXPECT_EQ(client.ConnectionCount(), 1u);
}

TEST_F(StackFixture, CommandWithoutBodyRuleIsNotSent)
{
    StartServer();
    ComPtr c = Connect();
    ASSERT_TRUE(c);
    Waiter w;
    // The catalogue builds no body for command 99, and type 3 is refused even with command 7,
    // which has one. Connect returned the connection reserved, so a refusal has to release it or
    // it would stay busy.
    EXPECT_FALSE(client.SendRequest(c, 4, 99, nullptr, Waiter::Callback, &w));
    EXPECT_FALSE(client.SendRequest(c, 3, 7, "demo", Waiter::Callback, &w));
    EXPECT_EQ(c->busy, 0); // given back
    // Gives stray bytes time to reach the server; without the pause the empty list would prove
    // little.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(server->Requests().empty());
    EXPECT_EQ(w.Calls(), 0);
}

TEST_F(StackFixture, OneIdleConnectionIsTakenOnce)
{
    StartServer();
    // Passing false for reserve leaves the new connection idle. The first lookup finds it and
    // marks it busy, which is why the second one gets nothing.
    ASSERT_TRUE(Connect("demo123", false));
    EXPECT_TRUE(client.FindIdleConnection());
    EXPECT_FALSE(client.FindIdleConnection());
}

TEST_F(StackFixture, BodyOfExactlyTheLimitIsReadAndOneMoreDrops)
{
    // Ten megabytes may take a while to build and send on a loaded machine.
    settings.waitMs = settings.ageMs = 5000;
    client.SetSettings(settings);
    StartServer();
    server->QueueMisbehaviour(Misbehaviour::ExactMaxBody);
    Waiter w1;
    ASSERT_TRUE(Request(&w1));
    ASSERT_TRUE(w1.Wait(30000));
    EXPECT_FALSE(w1.r.failed);
    // 0xA00000 is 10 * 1024 * 1024 = 10485760 bytes, the longest body still accepted.
    EXPECT_EQ(w1.r.length, 0xA00000u);
    EXPECT_EQ(client.ConnectionCount(), 1u);

    // The callback runs before the worker marks the connection idle again: the
    // next request waits for that connection rather than opening a second one
    // (which would stay listed until it ages out).
    server->QueueMisbehaviour(Misbehaviour::OverLongBody);
    Waiter w2;
    ComPtr same;
    ASSERT_TRUE(WaitUntil([&] { return (same = client.FindIdleConnection()) != nullptr; }, 30000));
    ASSERT_TRUE(client.SendRequest(same, 4, 7, "demo", Waiter::Callback, &w2));
    // The test gives up its own reference so that it does not hold the connection while the client
    // drops it.
    same.reset();
    ASSERT_TRUE(w2.Wait(30000));
    EXPECT_TRUE(w2.r.failed); // dropped, and the request learns it
    EXPECT_TRUE(WaitUntil([&] { return client.ConnectionCount() == 0; }, 30000));
}

// One row for each way the server can misbehave. The two flags are separate because a failed
// request need not cost the connection: WrongType fails the request but leaves the stream in step,
// while WrongMagic loses both.
struct MisCase {
    const char* name;
    Misbehaviour m;
    bool data;       // the callback gets a record
    bool keepsConn;  // the connection is still listed afterwards
};

// GoogleTest finds this by its name and prints the row's name in place of its raw bytes.
void PrintTo(const MisCase& c, std::ostream* os) { *os << c.name; }

class Misbehaving : public StackFixture, public ::testing::WithParamInterface<MisCase> {};

TEST_P(Misbehaving, FailsCleanly)
{
    const MisCase& c = GetParam();
    StartServer();
    server->QueueMisbehaviour(c.m);
    Waiter w;
    ASSERT_TRUE(Request(&w));
    // In the Silence row the callback comes from the client's 1000 ms wait running out, well
    // inside the 5 s allowed here.
    ASSERT_TRUE(w.Wait());
    EXPECT_EQ(!w.r.failed, c.data);
    // Let any second reply arrive and be read; it finds no request.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(w.Calls(), 1);
    if (c.keepsConn) {
        EXPECT_EQ(client.ConnectionCount(), 1u);
        Waiter again; // the stream is still in step: the same connection serves the next request
        ASSERT_TRUE(WaitUntil([&] { return Request(&again); }));
        ASSERT_TRUE(again.Wait());
        EXPECT_FALSE(again.r.failed);
        // Request opens a new connection when none is idle, so a single accept proves reuse. The
        // pause above also gives the worker time to mark the connection idle.
        EXPECT_EQ(server->Accepted(), 1);
    } else {
        EXPECT_TRUE(WaitUntil([&] { return client.ConnectionCount() == 0; }));
    }
}

// The last argument names each instance after its row, as in CutBody, so names must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Replies, Misbehaving,
    ::testing::Values(MisCase{"WrongMagic", Misbehaviour::WrongMagic, false, false},
                      MisCase{"WrongType", Misbehaviour::WrongType, false, true},
                      MisCase{"CutBody", Misbehaviour::CutBody, false, false},
                      MisCase{"Silence", Misbehaviour::Silence, false, false},
                      MisCase{"TwoReplies", Misbehaviour::TwoReplies, true, true},
                      MisCase{"Unsolicited", Misbehaviour::Unsolicited, true, true},
                      MisCase{"WrongCommand", Misbehaviour::WrongCommand, false, true},
                      MisCase{"Failure", Misbehaviour::Failure, false, true},
                      MisCase{"Close", Misbehaviour::Close, false, false},
                      MisCase{"Reset", Misbehaviour::Reset, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StackFixture, EightThreadsAtOnce)
{
    // Generous time-outs: this is about locking, and a loaded sanitizer run is slow.
    settings.waitMs = settings.ageMs = 5000;
    client.SetSettings(settings);
    StartServer();
    server->SetReplyDelay(2);
    constexpr int kThreads = 8, kEach = 15;
    std::atomic<int> ok{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                Waiter w;
                // Even rounds send command 7 and odd ones 12, so replies with and without a record
                // mix across the connections.
                if (!Request(&w, i % 2 ? 12 : 7) || !w.Wait(5000)) {
                    ++failed;
                    continue;
                }
                (w.r.failed ? failed : ok)++;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), kThreads * kEach);
    EXPECT_EQ(failed.load(), 0);
    // A callback can wake its thread before the connection is idle again, and that thread may then
    // open another one. The bound of 8 + 2 = 10 allows for a few such cases but not for a
    // connection per request.
    EXPECT_LE(server->Accepted(), kThreads + 2);
}

TEST_F(StackFixture, StopWithRequestsInFlightAndRestart)
{
    StartServer();
    // The request stays unanswered, and Stop comes long before the 1000 ms wait would fail it, so
    // it is still pending when the client shuts down.
    server->QueueMisbehaviour(Misbehaviour::Silence);
    Waiter w;
    ASSERT_TRUE(Request(&w));
    client.Stop();
    EXPECT_EQ(client.ConnectionCount(), 0u);
    EXPECT_EQ(w.Calls(), 0); // unload does not call back
    client.Start();
    Waiter w2;
    // Stop emptied the list, so this request has to connect and log in afresh.
    ASSERT_TRUE(Request(&w2));
    ASSERT_TRUE(w2.Wait());
    EXPECT_FALSE(w2.r.failed);
}

} // namespace
