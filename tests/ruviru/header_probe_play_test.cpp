// The C probe that knows only ruviru/ruviru.h and links only libruviru.so plays a
// device of the simulated signalling server: every frame the device sent reaches
// the video library in that process byte-identical (its dump, in a folder of
// ours), and the logout reaches the server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "sim/signal_server.h"
#include "tests/peldor/stund_process.h"

// Runs the probe as a child process between a local stund and the simulated server, and judges it
// only from outside: by its redirected output, the dump file, its exit status and the messages the
// server recorded. Both servers must be up before the spawn, since their ports go on the command
// line. The child's standard input is a pipe that stays open while frames are awaited; closing it
// is the signal to finish, so the dump is waited for first and compared in full only after the
// exit.
extern char** environ;

namespace {

// A file that cannot be opened reads as an empty string, so callers can poll for one the child has
// yet to create.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The extra check after the deadline catches a condition that came true during the last 20 ms
// sleep.
bool WaitUntil(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

TEST(HeaderProbe, PlaysADeviceIntoTheVideoLibraryThroughThePublicHeaderAlone)
{
    StundProcess stund;
    ASSERT_TRUE(stund.Start()) << "stund (package stun-server) must be installed";
    std::vector<std::string> frames;
    std::string want;
    for (int i = 0; i < 240; ++i) {
        // The explicit length keeps the leading zero bytes; as a plain C string this start code
        // would be empty.
        std::string f("\0\0\0\x01", 4);
        f += static_cast<char>(i % 50 == 0 ? 0x67 : 0x41);
        f += "probe frame " + std::to_string(i) + ":";
        // Lengths cycle through 160, 220, 280, 340 and 400 bytes, and the padding letter changes
        // with each frame: frame 27 is 280 bytes padded with 'b'. A lost, swapped or cut frame
        // therefore changes the dump.
        f.resize(160 + static_cast<std::size_t>(i % 5) * 60, static_cast<char>('a' + i % 26));
        frames.push_back(f);
        want += f;
    }
    sim::SimDevice d;
    d.id = "PROBECAM";
    d.gip = d.lip = "127.0.0.1";
    d.media = true;
    d.mediaScript.frames = frames;
    sim::SignalServer server;
    server.AddDevice(d);
    ASSERT_TRUE(server.Start("127.0.0.1"));

    // The library's folder of our own: the forced TCP_C mode, its logs; and one for the dump.
    char dir[] = "/tmp/ruviru_probe_XXXXXX";
    // mkdtemp writes the final name over the X's, so dir must be a writable array and is copied
    // only afterwards.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string home = dir, dumps = home + "/dumps";
    ASSERT_EQ(mkdir(dumps.c_str(), 0700), 0);
    std::ofstream(home + "/ConnModeSet.Xml") << "<Mode>TCP_C</Mode>\n";

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back("RUVIRU_HOME=" + home);
    env.push_back("PELDOR_HOME=" + home);
    env.push_back("KAVEXVIDEO_DUMP_DIR=" + dumps);
    // The pointers are taken once env is complete, because a later push_back could move the
    // strings and leave them dangling.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int input[2];
    // Close-on-exec keeps stray copies of the pipe out of the child. A write end left open there
    // would stop it from ever seeing end of input; the dup2 copy on descriptor 0 does survive the
    // exec.
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    const std::string out = home + "/probe.txt", port = std::to_string(server.Port()),
                      stunPort = std::to_string(stund.Port());
    const char* argv[] = {HEADER_PROBE_BIN, "play", port.c_str(), "PROBECAM", stunPort.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, HEADER_PROBE_BIN, &actions, nullptr, const_cast<char* const*>(argv), envp.data()),
              0);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);

    const std::string said = "header_probe: playing PROBECAM:0 as play id ";
    const bool playing = WaitUntil([&] { return ReadFile(out).find(said) != std::string::npos; }, 60000);
    EXPECT_TRUE(playing) << ReadFile(out);
    const std::string text = ReadFile(out);
    // The number after the announcement names the dump: "play id 7" leads to play_7.h264. It is
    // parsed only when the text was found, as the offset would be meaningless otherwise.
    const std::string dump =
        dumps + "/play_" + (playing ? std::to_string(std::atoi(text.c_str() + text.find(said) + said.size())) : "") +
        ".h264";
    // The dump of the probe's play id holds every frame once they all came.
    EXPECT_TRUE(playing && WaitUntil([&] { return ReadFile(dump).size() >= want.size(); }, 60000))
        << ReadFile(dump).size() << " of " << want.size() << " bytes reached the video library";
    close(input[1]); // the probe stops, logs out and ends
    int status = -1;
    // With WNOHANG, waitpid returns 0 while the child runs and its pid once it is reaped, which
    // also fills in status.
    const bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60000);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ": " << ReadFile(out);
    EXPECT_NE(ReadFile(out).find("header_probe: ok"), std::string::npos) << ReadFile(out);
    const std::string got = ReadFile(dump);
    EXPECT_TRUE(got == want) << got.size() << " bytes at the video library, " << want.size() << " sent";
    EXPECT_TRUE(server.WaitFor(
        [](const std::vector<sim::SignalFrame>& sent) {
            for (const sim::SignalFrame& f : sent)
                if (f.fromClient && f.Type() == "MSG_PUC_LOGOUT_REQ")
                    return true;
            return false;
        },
        10000));
    server.Stop();
    // Passing an error_code keeps a failed cleanup from throwing out of the test.
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored); // the dump, and the library's logs
}

} // namespace
