// A CStackClient against a simulated account server on loopback, with a key file
// made for the test and short time-outs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "sim/account/account_server.h"
#include "tests/tirvane/key_file.h"
#include "tirvane/md5.h"
#include "tirvane/stack_client.h"

namespace stacktest {

// The digest as hexadecimal text, the form in which Connect hands the password to Login and the
// server records it.
inline std::string Md5Text(const std::string& s)
{
    Md5Context c;
    c.Update(s.data(), static_cast<int>(s.size()));
    return c.HexDigest();
}

// What a reply turned into: the callback's data value and a copy of the body.
struct Result {
    bool called = false;
    bool failed = false;
    // Set when the data pointer has the value 1, which means success without a record.
    bool one = false;
    std::size_t length = 0;
    std::uint8_t command = 0;
};

// A catalogue with two body rules (7 and 12) whose parser copies the body length.
class TestCatalogue : public IMessageCatalogue {
public:
    // Command 7 reads block as terminated text, so it must not be null there; command 12 ignores
    // it. Returning false makes SendRequest refuse the command.
    bool BuildBody(std::uint8_t command, const void* block, std::string* body, std::vector<std::uint8_t>*) override
    {
        if (command == 7) {
            *body = std::string("<user /><Account>") + static_cast<const char*>(block) + "</Account>";
            return true;
        }
        if (command == 12) {
            *body = "<Bind />";
            return true;
        }
        return false;
    }
    struct Data {
        std::uint8_t command;
        std::size_t length;
    };
    void DeliverReply(std::uint8_t replyCommand, const std::uint8_t* body, std::size_t length,
                      const std::vector<std::uint8_t>&, WANAPI_CALLBACK cb, void* user) override
    {
        if (!body) return cb(nullptr, user);
        // The record lives on this stack frame only, so a callback has to copy what it needs
        // before it returns.
        Data d{replyCommand, length};
        cb(&d, user);
    }
};

// Collects callbacks; one Waiter per request.
struct Waiter {
    // Guards r and calls, which the callback writes on another thread. Once Wait has returned true
    // a test may read r without it, because one Waiter serves one request and no further write is
    // due.
    std::mutex m;
    std::condition_variable cv;
    Result r;
    int calls = 0;

    static void Callback(void* data, void* user)
    {
        auto* w = static_cast<Waiter*>(user);
        std::lock_guard<std::mutex> hold(w->m);
        ++w->calls;
        w->r.called = true;
        w->r.failed = data == nullptr;
        w->r.one = data == reinterpret_cast<void*>(1);
        // The value 1 is no real address, so it has to be ruled out before the cast and the reads
        // below.
        if (data && !w->r.one) {
            auto* d = static_cast<TestCatalogue::Data*>(data);
            w->r.length = d->length;
            w->r.command = d->command;
        }
        // Notifying under the lock keeps a waiting test from returning and destroying this Waiter
        // while the condition variable is still in use.
        w->cv.notify_all();
    }
    bool Wait(int ms = 5000)
    {
        std::unique_lock<std::mutex> hold(m);
        // The predicate covers a callback that came before the wait began: the call then returns
        // at once.
        return cv.wait_for(hold, std::chrono::milliseconds(ms), [&] { return r.called; });
    }
    int Calls()
    {
        std::lock_guard<std::mutex> hold(m);
        return calls;
    }
};

// Polls every 2 ms and stops at the first true, so f may have an effect that must happen once,
// such as reserving a connection.
template <class F> bool WaitUntil(F f, int ms = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last try, for a condition that came true during the final sleep.
    return f();
}

class StackFixture : public ::testing::Test {
protected:
    // Short time-outs; the tests that need the real ones set them.
    StackFixture() : client(&catalogue)
    {
        // The process id separates test processes running side by side, and the counter separates
        // the fixtures within one process.
        dir = std::filesystem::temp_directory_path() /
              ("tirvane_stack_" + std::to_string(getpid()) + "_" + std::to_string(++Counter()));
        std::filesystem::create_directories(dir);
        // Fills config along with the file, so it must run before StartServer builds the server
        // from config.
        WriteRandomKeyFile(dir / "Tirvane.ini", &config);
        settings.settingsFile = (dir / "Tirvane.ini").string();
        settings.waitMs = 1000;
        settings.ageMs = 1500;
        settings.connectMs = 2000;
        client.SetSettings(settings);
    }
    ~StackFixture() override
    {
        // The client stops first, while the server and the key file are still there.
        client.Stop();
        server.reset();
        std::filesystem::remove_all(dir);
    }
    static int& Counter()
    {
        static int n = 0;
        return n;
    }
    void StartServer()
    {
        server = std::make_unique<sim::AccountServer>(config);
        // A failed ASSERT leaves only this function: the client is then not started, but the test
        // body still runs on.
        ASSERT_TRUE(server->Start());
        client.Start();
    }
    // Gives null when either the greeting or the login fails. With reserve set the connection
    // comes back busy, so nobody else can take it before the caller sends.
    ComPtr Connect(const std::string& password = "demo123", bool reserve = true)
    {
        std::uint8_t key[32];
        int keyLength = 0;
        auto s = client.ConnectAndGreet("127.0.0.1", server->Port(), key, &keyLength);
        if (!s) return nullptr;
        return client.Login(std::move(s), "demo", Md5Text(password), key, keyLength, reserve);
    }
    // A request of command 7 on a fresh or idle connection.
    bool Request(Waiter* w, std::uint8_t command = 7)
    {
        ComPtr c = client.FindIdleConnection();
        if (!c) c = Connect();
        return c && client.SendRequest(c, 4, command, "demo", Waiter::Callback, w);
    }

    std::filesystem::path dir;
    sim::AccountServerConfig config;
    StackSettings settings;
    // Declared before the client, which holds a pointer to it: members are destroyed in reverse
    // order, so the catalogue outlives the client.
    TestCatalogue catalogue;
    CStackClient client;
    std::unique_ptr<sim::AccountServer> server;
};

} // namespace stacktest
