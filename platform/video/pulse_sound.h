// Sound on the PulseAudio client library (asynchronous API, one threaded main
// loop for the library, never spawning a server): a playback stream for a
// camera's sound and a record stream of the default source for talk, both 8 kHz
// mono 16-bit. Opening never waits for the server: the stream connects in the
// background, and without a server the open logs one line and the object stays
// usable (playback takes and drops the samples, the record side delivers none).
//
// Threads: Open, Write, Read and Close from any thread, one caller at a time per
// object. The pulse callbacks run on the main loop's thread and touch only the
// object's State, under its mutex; the State lives until Close has disconnected
// its stream under the main loop's lock, after which no callback runs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

struct pa_context;
struct pa_stream;

class CPulseStream {
public:
    enum Direction { Playback, Record };
    // Playback: 150 ms target latency; at most 500 ms held here, oldest dropped.
    static constexpr std::size_t kPlaybackLatencySamples = 1200;
    static constexpr std::size_t kMaxHeldSamples = 4000;
    // Record: sources may deliver seconds at once; 3 s are kept.
    static constexpr std::size_t kMaxRecordedSamples = 24000;

    explicit CPulseStream(Direction direction) : m_direction(direction) {}
    ~CPulseStream() { Close(); }
    CPulseStream(const CPulseStream&) = delete;
    CPulseStream& operator=(const CPulseStream&) = delete;

    // Starts connecting; returns at once. `name` goes into the log line.
    void Open(const std::string& name);
    void Close();

    // Playback: queues samples for the server.
    void Write(const std::int16_t* samples, std::size_t n);
    // Record: exactly n samples, waiting up to waitMs; false when they did not come.
    bool Read(std::int16_t* out, std::size_t n, int waitMs);
    // Record: the stream reached the server and delivers samples.
    bool Live();
    // Record: samples waiting to be read.
    std::size_t Held();
    // The connection failed or ended (no server).
    bool Failed();

    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<std::int16_t> held;
        bool live = false;
        bool failed = false;
        bool logged = false;
        Direction direction = Playback;
        std::string name;
        pa_context* context = nullptr; // main loop thread, or under the main loop lock
        pa_stream* stream = nullptr;   // main loop thread, or under the main loop lock
    };

private:
    Direction m_direction;
    State* m_state = nullptr;
};
