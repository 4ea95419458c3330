// The impairing relay against plain sockets on loopback: each rate does what it
// says and nothing else, the rates change while it runs, answers find their way
// back per session, and the program obeys its commands.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/impair/impair_relay.h"

// posix_spawn takes the environment as an argument; the program test hands on this process's own.
extern char** environ;

namespace {

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return done();
}

// Binds to port 0 on loopback, so the kernel picks a free port, which getsockname then reads back.
// Parallel runs therefore do not collide.
int BoundSocket(int* port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int size = 4 << 20;
    // Asks for 4 MiB so that bursts are not lost in the socket. Going past the system limit needs
    // privilege and the result is not checked, so senders still have to pace themselves, as Pump
    // does.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

void SendTo(int fd, int port, const std::string& bytes)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// The number comes first and ends at the semicolon, where atoi stops, so the target can read it
// back from a buffer without a NUL. All datagrams are 120 bytes long.
std::string Numbered(int n)
{
    std::string s = std::to_string(n) + ";";
    s.resize(120, 'x');
    return s;
}

// The target: records every datagram, answers "re:" + it when asked to echo.
struct Target {
    int fd = -1;
    int port = 0;
    bool echo = false;
    std::thread thread;
    std::mutex m;
    std::vector<int> got;
    std::atomic<bool> run{true};

    explicit Target(bool echoBack = false) : echo(echoBack)
    {
        fd = BoundSocket(&port);
        thread = std::thread([this] {
            char buf[2048];
            while (run) {
                // The wait is at most 50 ms, so the thread notices soon when run turns false even
                // if no datagram comes.
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0)
                    continue;
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n <= 0)
                    continue;
                {
                    // The lock covers only the list, so Got is not held up while the echo is sent.
                    std::lock_guard<std::mutex> hold(m);
                    got.push_back(std::atoi(buf));
                }
                if (echo) {
                    std::string answer = "re:" + std::string(buf, static_cast<std::size_t>(n));
                    sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
                }
            }
        });
    }
    // The thread must have ended before the socket is closed. Otherwise it could poll a descriptor
    // that is closed or already reused.
    ~Target()
    {
        run = false;
        thread.join();
        close(fd);
    }
    std::vector<int> Got()
    {
        std::lock_guard<std::mutex> hold(m);
        return got;
    }
};

// Sends count numbered datagrams through the relay in bursts the sockets can hold.
void Pump(sim::ImpairRelay& relay, int from, int first, int count)
{
    // The relay's counts run from its start, so a second Pump on the same relay has to measure
    // from here.
    const std::uint64_t base = relay.Counts().received;
    for (int i = 0; i < count; ++i) {
        SendTo(from, relay.Port(), Numbered(first + i));
        // After every 50 datagrams it waits until the relay has taken them in: at i = 49 for base
        // + 50. UDP drops silently when a buffer is full, and such a loss would look like the
        // relay's own. A last burst of fewer than 50 is not waited for.
        if (i % 50 == 49) {
            ASSERT_TRUE(WaitUntil([&] { return relay.Counts().received >= base + static_cast<std::uint64_t>(i + 1); }));
        }
    }
}

// What reached the target once every held datagram is out.
std::vector<int> Settle(sim::ImpairRelay& relay, Target& target, std::uint64_t expectSentFrom)
{
    // Everything received is either dropped or sent on, and each duplicate adds one: 2000
    // received, 400 dropped and 20 duplicated must give 1620 sent. The target's own count is
    // awaited too, since a datagram already sent may still sit in its socket.
    EXPECT_TRUE(WaitUntil([&] {
        const sim::ImpairCounts c = relay.Counts();
        return c.sent - expectSentFrom == c.received - c.dropped + c.duplicated &&
               target.Got().size() == c.sent;
    })) << "received " << relay.Counts().received << " sent " << relay.Counts().sent;
    return target.Got();
}

struct RateCase {
    const char* name;
    sim::ImpairRates rates;
};

class ImpairRates : public ::testing::TestWithParam<RateCase> {};

// Sends 2000 numbered datagrams under one row of rates, then checks the relay's counters against
// the rates and the arrivals against the counters. A rate that leaks into another effect fails one
// of the two.
TEST_P(ImpairRates, EachRateDoesWhatItSaysAndNothingElse)
{
    constexpr int kCount = 2000;
    const sim::ImpairRates& r = GetParam().rates;
    Target target;
    sim::ImpairRelay relay;
    std::string error;
    ASSERT_TRUE(relay.Start("127.0.0.1", 0, "127.0.0.1", target.port, &error, 7)) << error;
    relay.SetRates(r);
    int port = 0;
    const int sender = BoundSocket(&port);
    Pump(relay, sender, 0, kCount);
    const std::vector<int> got = Settle(relay, target, 0);
    close(sender);
    const sim::ImpairCounts c = relay.Counts();

    // Each rate within a broad band of what was asked, and zero when not asked.
    auto band = [&](double percent, std::uint64_t n) {
        // A rate of 0 allows no event at all. Otherwise the count may be 40 percent off: 10
        // percent of 2000 is 200, so 120 to 280 pass; 1 percent is 20, so 12 to 28 pass.
        if (percent == 0)
            return n == 0;
        const double expected = kCount * percent / 100;
        return n >= expected * 0.6 && n <= expected * 1.4;
    };
    EXPECT_TRUE(band(r.drop, c.dropped)) << c.dropped;
    EXPECT_TRUE(band(r.duplicate, c.duplicated)) << c.duplicated;
    EXPECT_TRUE(band(r.reorder, c.reordered)) << c.reordered;

    std::set<int> distinct(got.begin(), got.end());
    EXPECT_EQ(distinct.size(), kCount - c.dropped); // only drops lose anything
    // Arrivals beyond the first of each number must be exactly the duplicates the relay counted.
    EXPECT_EQ(got.size() - distinct.size(), c.duplicated);
    // No datagram comes later than depth newer ones (a held one's early copy
    // aside: the last copy is judged); none out of order unless asked.
    int late = 0;
    std::set<int> firstsSeen;
    // Walking from the back meets the last copy of each number first, and earlier copies are then
    // skipped by the set.
    for (std::size_t i = got.size(); i-- > 0;) {
        if (!firstsSeen.insert(got[i]).second)
            continue;
        int newerBefore = 0;
        std::set<int> counted;
        for (std::size_t j = 0; j < i; ++j) {
            // Counts different higher numbers that arrived earlier, so a duplicated one counts
            // once. For arrivals 2, 3, 1 the datagram 1 has two newer ones before it, which a
            // depth of 3 allows.
            if (got[j] > got[i] && counted.insert(got[j]).second)
                ++newerBefore;
        }
        EXPECT_LE(newerBefore, r.depth) << "datagram " << got[i];
        if (newerBefore > 0)
            ++late;
    }
    if (r.reorder == 0) {
        EXPECT_EQ(late, 0);
    } else {
        // A relay that counted reorders without changing the order would pass the band check, so
        // at least one late arrival is required.
        EXPECT_GT(late, 0);
    }
}

// The four numbers are drop, reorder, duplicate and depth, the first three in percent. The name
// becomes part of the test's name, so it may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, ImpairRates,
                         ::testing::Values(RateCase{"clean", {0, 0, 0, 3}}, RateCase{"drop20", {20, 0, 0, 3}},
                                           RateCase{"dup10", {0, 0, 10, 3}}, RateCase{"reorder10", {0, 10, 0, 3}},
                                           RateCase{"reorder30deep", {0, 30, 0, 8}},
                                           RateCase{"soakMix", {20, 10, 1, 3}}),
                         [](const ::testing::TestParamInfo<RateCase>& i) { return std::string(i.param.name); });

TEST(ImpairRelay, RatesChangeWhileItRuns)
{
    Target target;
    sim::ImpairRelay relay;
    std::string error;
    ASSERT_TRUE(relay.Start("127.0.0.1", 0, "127.0.0.1", target.port, &error)) << error;
    int port = 0;
    const int sender = BoundSocket(&port);
    relay.SetDrop(100);
    Pump(relay, sender, 0, 200);
    // All 200 must have been taken in while the drop rate is still 100. If the rate changed
    // earlier, late ones could slip through.
    ASSERT_TRUE(WaitUntil([&] { return relay.Counts().received == 200; }));
    EXPECT_EQ(relay.Counts().dropped, 200u);
    EXPECT_TRUE(target.Got().empty());
    relay.SetDrop(0);
    Pump(relay, sender, 200, 200);
    const std::vector<int> got = Settle(relay, target, 0);
    ASSERT_EQ(got.size(), 200u);
    // The first number to arrive is 200: nothing of the dropped batch turns up later, and with no
    // reordering asked for the order is kept.
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(got[static_cast<std::size_t>(i)], 200 + i);
    close(sender);
}

TEST(ImpairRelay, SaysWhenNothingIsHeldBackAnyMore)
{
    Target target;
    sim::ImpairRelay relay;
    std::string error;
    ASSERT_TRUE(relay.Start("127.0.0.1", 0, "127.0.0.1", target.port, &error)) << error;
    int port = 0;
    const int sender = BoundSocket(&port);
    // Every datagram is held behind up to 8 later ones (a minute when none come).
    relay.SetDepth(8);
    // The hold time is far longer than the test's waits, so only later datagrams can release the
    // held one, not the clock.
    relay.SetHoldMs(60000);
    relay.SetReorder(100);
    SendTo(sender, relay.Port(), Numbered(1));
    ASSERT_TRUE(WaitUntil([&] { return relay.Counts().reordered == 1; }));
    EXPECT_FALSE(relay.WaitUntilNothingHeld(50)) << "the datagram is still held";
    EXPECT_TRUE(target.Got().empty());
    // With reordering off the next datagrams are not held themselves. The loop sends 2 to 9, eight
    // in all, which is just the depth set above.
    relay.SetReorder(0);
    for (int i = 2; i < 10; ++i)
        SendTo(sender, relay.Port(), Numbered(i));
    EXPECT_TRUE(relay.WaitUntilNothingHeld(20000));
    EXPECT_TRUE(WaitUntil([&] { return target.Got().size() == 9; })) << target.Got().size();
    const std::vector<int> got = target.Got();
    // Released once and not first. Its exact place is left open, since fewer than eight may pass
    // it.
    EXPECT_EQ(std::count(got.begin(), got.end(), 1), 1) << "held, then sent behind the later ones";
    EXPECT_NE(got.front(), 1);
    close(sender);
}

// Two senders on different ports make two sessions. Each must get the echo of its own datagram,
// which the text after the number shows.
TEST(ImpairRelay, AnswersReturnToTheSessionTheyBelongTo)
{
    Target target(true);
    sim::ImpairRelay relay;
    std::string error;
    ASSERT_TRUE(relay.Start("127.0.0.1", 0, "127.0.0.1", target.port, &error)) << error;
    int pa = 0, pb = 0;
    const int a = BoundSocket(&pa), b = BoundSocket(&pb);
    SendTo(a, relay.Port(), "1;from-a");
    SendTo(b, relay.Port(), "2;from-b");
    // Gives an empty string after 10 seconds of silence, so a lost answer fails the comparison
    // instead of blocking the test.
    auto answer = [](int fd) {
        pollfd p{fd, POLLIN, 0};
        char buf[256] = {};
        if (poll(&p, 1, 10000) <= 0)
            return std::string();
        const ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    };
    EXPECT_EQ(answer(a), "re:1;from-a");
    EXPECT_EQ(answer(b), "re:2;from-b");
    EXPECT_EQ(relay.Sessions(), 2);
    close(a);
    close(b);
}

// Runs the relay as a program of its own, with commands on its standard input and answers on its
// standard output, one line each.
TEST(ImpairProgram, ObeysItsCommands)
{
    Target target;
    int toChild[2], fromChild[2];
    // With close-on-exec the child keeps only the copies made as descriptors 0 and 1. If it also
    // held the write end of its own input, it could not see that input end.
    ASSERT_EQ(pipe2(toChild, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(fromChild, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    const std::string targetArg = "127.0.0.1:" + std::to_string(target.port);
    const char* argv[] = {SIMIMPAIR_BIN, "--listen", "127.0.0.1:0", "--target", targetArg.c_str(), "--drop", "100",
                          nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, SIMIMPAIR_BIN, &actions, nullptr, const_cast<char* const*>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    // The test's copy of the write end has to go, or read would not report the end of the output
    // after the child has exited.
    close(fromChild[1]);
    std::string out;
    // One read may bring several lines or part of one, so the rest stays in out for the next call.
    // On time-out or end of output it returns what is there, perhaps nothing, and empties out.
    auto readLine = [&] {
        while (out.find('\n') == std::string::npos) {
            pollfd p{fromChild[0], POLLIN, 0};
            char buf[256];
            if (poll(&p, 1, 10000) <= 0)
                break;
            const ssize_t n = read(fromChild[0], buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        const std::size_t nl = out.find('\n');
        std::string line = out.substr(0, nl);
        out.erase(0, nl == std::string::npos ? out.size() : nl + 1);
        return line;
    };
    auto tell = [&](const std::string& line) { ASSERT_GT(write(toChild[1], line.data(), line.size()), 0); };
    // The program's first line is the port it chose for port 0. If no line came, atoi gives 0 and
    // the next check stops the test.
    const int relayPort = std::atoi(readLine().c_str());
    ASSERT_GT(relayPort, 0);
    int sp = 0;
    const int sender = BoundSocket(&sp);
    SendTo(sender, relayPort, Numbered(1));
    std::string stats;
    // The datagram may not have arrived at the first question, so it asks again. Each question
    // reads exactly one answer, which keeps commands and answers in step.
    EXPECT_TRUE(WaitUntil([&] {
        tell("stats\n");
        stats = readLine();
        // The space after the 1 keeps counts such as 10 from matching.
        return stats.rfind("received 1 ", 0) == 0;
    }));
    EXPECT_EQ(stats.rfind("received 1 sent 0 dropped 1 ", 0), 0u) << stats;
    tell("drop 0\n");
    tell("stats\n"); // the stats answer comes after the drop change has been applied
    readLine();
    SendTo(sender, relayPort, Numbered(2));
    // Compares the whole list, so it also shows that datagram 1, sent while everything was
    // dropped, did not arrive later.
    EXPECT_TRUE(WaitUntil([&] { return target.Got() == std::vector<int>{2}; }));
    tell("quit\n");
    // On quit the program prints the totals once more before it ends: two received, the first
    // dropped, the second sent.
    EXPECT_EQ(readLine().rfind("received 2 sent 1 dropped 1 ", 0), 0u);
    int status = -1;
    // Collects the child so that no zombie is left, and requires a normal exit with status 0, not
    // death by a signal.
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(toChild[1]);
    close(fromChild[0]);
    close(sender);
}

} // namespace
