// Requests to LAN cameras: one queue and one thread per camera, so requests to
// a camera run in order and a silent camera never delays another. A job is one
// framed request on a new connection to the camera's control port and the
// framed reply; its completion gets the reply text, or empty on a failure.
//
// Threads: Submit from any thread; each camera's thread runs its jobs and their
// completions. m_mutex guards the worker map and every queue.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace local {

struct LinkJob {
    std::string ip;
    int port = 0;
    std::string text;
    // reply empty: the camera was unreachable or did not answer in time.
    std::function<void(const std::string& reply)> done;
};

class DeviceLinks {
public:
    static constexpr size_t kQueueLimit = 32;

    ~DeviceLinks() { StopAll(); }
    void SetTimeouts(int connectMs, int replyMs);
    // false when the camera's queue is full or the links are stopping.
    bool Submit(const std::string& devId, LinkJob job);
    // Ends every worker: queued jobs complete as failures at once, a running
    // exchange within its time-outs; returns when every thread has ended.
    void StopAll();

    // One exchange on the caller's thread.
    static std::string Exchange(const std::string& ip, int port, const std::string& text, int connectMs, int replyMs);

private:
    struct Worker {
        std::deque<LinkJob> queue;
        std::thread thread;
        bool stop = false;
    };
    void Run(Worker* w);

    std::mutex m_mutex; // guards everything below
    std::condition_variable m_wake;
    std::map<std::string, std::unique_ptr<Worker>> m_workers;
    int m_connectMs = 3000;
    int m_replyMs = 5000;
    bool m_stopping = false;
};

} // namespace local
