// Shared pieces of the signalling tests: a notify recorder, a hand-over fake,
// a settable clock and reply builders.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ruviru/p2p/p2p_client_stack.h"

namespace sigtest {

// Golden request texts of the login and logout of user "alice" / "PUC-7".
inline const char kLogin[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>"
    "MSG_PUC_LOGIN_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUC_ID>alice</PUC_ID>\r\n<QMX_NET_TYPE>-1</QMX_NET_TYPE>\r\n"
    "<QMX_GIP></QMX_GIP>\r\n<QMX_LIP></QMX_LIP>\r\n<QMX_LPS_TCP>-1</QMX_LPS_TCP>\r\n<QMX_GPS_UDP>-1</QMX_GPS_UDP>\r\n"
    "<QMX_GPC_UDP>-1</QMX_GPC_UDP>\r\n</Message>\r\n";
// The logout carries only the PUC_ID, without the network fields that the login has. Tests compare
// it byte for byte.
inline const char kLogout[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n<MessageType>"
    "MSG_PUC_LOGOUT_REQ</MessageType>\r\n</QMX_HEADER>\r\n<PUC_ID>PUC-7</PUC_ID>\r\n</Message>\r\n";


// One recorded notify call. The defaulted comparison covers all three fields, so tests can compare
// whole calls or lists of calls.
struct NotifyCall {
    std::string text;
    int code;
    int success;
    bool operator==(const NotifyCall&) const = default;
};

// Lets a failed comparison print the call. Texts longer than 40 characters are cut, since a whole
// XML message would bury the code and the success value.
inline std::ostream& operator<<(std::ostream& os, const NotifyCall& c)
{
    return os << "{" << (c.text.size() > 40 ? c.text.substr(0, 40) + "..." : c.text) << ", " << c.code << ", "
              << c.success << "}";
}

// Records what the stack reports through its notify callback. The callback may come from another
// thread than the test's, so the list is touched only under the mutex, and readers get copies.
class NotifyRecorder {
public:
    static void Fn(const char* text, int code, int success, void* cookie)
    {
        auto* self = static_cast<NotifyRecorder*>(cookie);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        // Only the low byte of success is kept, so -1 is recorded as 255 and tests have to expect
        // values from 0 to 255.
        self->m_calls.push_back({text, code, success & 0xFF});
        self->m_changed.notify_all();
    }
    // The stack is given a bare pointer to this recorder, so the recorder must outlive the last
    // notify call.
    void Attach(CP2PClientStack& stack) { stack.SetNotify(&NotifyRecorder::Fn, this); }
    std::vector<NotifyCall> Calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }
    // Waits for a call with this code; returns it (code -1 when none came).
    NotifyCall WaitCode(int code, int ms = 5000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        NotifyCall found{"", -1, -1};
        // The list is searched before any waiting, so a call that came earlier is found too, and
        // the oldest match wins. Call Clear first when a second call with the same code is meant.
        m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (const NotifyCall& c : m_calls)
                if (c.code == code) {
                    found = c;
                    return true;
                }
            return false;
        });
        return found;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<NotifyCall> m_calls;
};

// Stands in for the hand-over and notes each call as its name, a space and the argument, for
// example "OpenVideoChannel D1:0". The bool hooks answer with the current value of result, so a
// test can make them fail.
class FakeHandover : public IP2PHandover {
public:
    bool OnVideoPorts(CP2PClientStack&, CPuaNode& node) override { return Note("OnVideoPorts", node.key); }
    bool OpenVideoChannel(CP2PClientStack&, CPuaNode& node) override { return Note("OpenVideoChannel", node.key); }
    bool CloseVideoChannel(CP2PClientStack&, CPuaNode& node) override
    {
        return Note("CloseVideoChannel", node.key);
    }
    bool OnMemoryCardReply(CP2PClientStack&, int code, const char*) override
    {
        return Note("OnMemoryCardReply", std::to_string(code));
    }
    void ShowStatus(CP2PClientStack&, CPuaNode& node, const char* text) override
    {
        Note("ShowStatus", std::string(node.key) + " " + text);
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    bool WaitCall(const std::string& call, int ms = 5000)
    {
        // Polls every 10 ms instead of being woken. With ms at 0 the loop body does not run, and
        // the answer is false even if the call is there.
        for (int waited = 0; waited < ms; waited += 10) {
            for (const std::string& c : Calls())
                if (c == call)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Atomic, so a test can change the answer while another thread is inside a hook.
    std::atomic<bool> result{true};

private:
    bool Note(const std::string& what, const std::string& arg)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(what + " " + arg);
        return result.load();
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// A clock for the heartbeat period: tests move it by hand.
inline std::atomic<std::int64_t> g_clock{1000000};
// A plain function over g_clock, so it can be passed as a function pointer. The value carries over
// from one test to the next in the same program.
inline std::int64_t TestClock()
{
    return g_clock.load();
}

// The body goes in as it is, without escaping, so callers can pass tags but must escape special
// characters in values themselves.
inline std::string Msg(const std::string& type, const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Message Version=\"1.0.0\">\r\n<QMX_HEADER>\r\n"
           "<MessageType>" +
           type + "</MessageType>\r\n</QMX_HEADER>\r\n" + body + "</Message>\r\n";
}

// The frame as it goes on the wire: 0, length (little-endian), text, NUL.
inline std::string Framed(const std::string& text)
{
    // The length does not count the closing NUL: "abc" becomes 0, 3, 0, a, b, c, NUL. An empty
    // text is the three header bytes alone, without a NUL.
    std::string out(1, '\0');
    out += static_cast<char>(text.size() & 0xFF);
    out += static_cast<char>(text.size() >> 8);
    if (!text.empty())
        out += text + std::string(1, '\0');
    return out;
}

} // namespace sigtest
